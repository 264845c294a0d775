/* quote_watch_c: the same small feed application as quote_watch, in C.
 *
 * It connects to a feed server, subscribes to a few records, and prints
 * every image and update as it arrives, together with the connection's
 * events.  It stops on Ctrl-C (SIGINT), SIGTERM, or after the number of
 * seconds given.
 *
 *   quote_watch_c [-s SERVER] [-S SERVICE] [-t SECONDS] KEY...
 *
 * Every C function returns false when it was given a NULL handle or a NULL
 * required argument; the library's own result comes back through err_out. */
#define _POSIX_C_SOURCE 200809L

#include <RT_Consumer_C.h>
#include <RT_Message_C.h>
#include <RT_Record_C.h>
#include <RT_Request_C.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sample_text.h"

#define MAX_KEYS 64

/* Set by the signal handler, read by the dispatch loop. */
static volatile sig_atomic_t g_stop = 0;
static void on_signal(int sig)
{
    (void)sig;
    g_stop = 1;
}

/* What the callbacks share.  They run on the thread that calls dispatch. */
struct watch {
    int stale[MAX_KEYS + 1]; /* by tag: the image went stale and has not recovered */
    unsigned long images, updates;
};

static void print_fields(RTMessage* msg)
{
    int n = 0, i;
    RT_Message_count(msg, &n);
    for (i = 0; i < n; ++i) {
        int fid = 0, len = 0;
        const char* value = NULL;
        if (RT_Message_get_by_idx(msg, i, &fid, &value, &len)) printf(" %d=%.*s", fid, len, value);
    }
    printf("\n");
}

/* Called for each message of a subscription.  The message and record
 * handles are valid only during the call. */
static void on_message(int tag, RTMessage* msg, RTRecord* rec, void* closure)
{
    struct watch* w = (struct watch*)closure;
    const char* key = NULL;
    int key_len = 0, count = 0;
    bool is_error = false, is_stale = false, is_response = false;
    int tracked = tag > 0 && tag <= MAX_KEYS;
    RT_Message_get_key_len(msg, &key, &key_len);
    RT_Message_is_error(msg, &is_error);
    RT_Message_is_stale(msg, &is_stale);
    RT_Message_is_response(msg, &is_response);
    if (is_error) {
        rt_errno_c err = RT_NO_ERROR;
        const char* why = NULL;
        RT_Message_get_error(msg, &err);
        RT_Message_get_error_description(msg, &why);
        printf("ERROR %.*s %d %s\n", key_len, key, (int)err, why ? why : "");
    } else if (is_stale) {
        /* The line or the service went away; the library subscribes again
         * by itself and a fresh image follows. */
        const char* why = NULL;
        RT_Message_get_stale_reason(msg, &why);
        printf("STALE %.*s (%s)\n", key_len, key, why ? why : "");
        if (tracked) w->stale[tag] = 1;
    } else if (is_response) {
        if (tracked && w->stale[tag]) {
            w->stale[tag] = 0;
            printf("RECOVERED %.*s\n", key_len, key);
        }
        ++w->images;
        RT_Record_count(rec, &count);
        printf("IMAGE %.*s fields=%d:", key_len, key, count);
        print_fields(msg);
    } else {
        ++w->updates;
        printf("UPDATE %.*s:", key_len, key);
        print_fields(msg);
    }
    fflush(stdout);
}

/* Called for each connection event: "CONNECTED", "DISCONNECTED",
 * "RECONNECTING", and the services coming and going. */
static void on_control(bool connected, RTMessage* msg, void* closure)
{
    const char* key = NULL;
    const char* text = NULL;
    int key_len = 0;
    rt_errno_c err = RT_NO_ERROR;
    (void)closure;
    RT_Message_get_key_len(msg, &key, &key_len);
    RT_Message_get_error(msg, &err);
    printf("EVENT %.*s connected=%d", key_len, key, connected ? 1 : 0);
    if (err != RT_NO_ERROR && RT_Message_get_error_description(msg, &text))
        printf(" error=%d %s", (int)err, text ? text : "");
    printf("\n");
    fflush(stdout);
}

static int usage(void)
{
    fprintf(stderr, "usage: quote_watch_c [-s SERVER] [-S SERVICE] [-t SECONDS] KEY...\n");
    return 2;
}

static double now_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    const char* server = "127.0.0.1:6681";
    const char* service = "";
    const char* keys[MAX_KEYS];
    const char* host = NULL;
    int num_keys = 0, i;
    double seconds = 0, end;
    struct watch watch;
    rt_errno_c err = RT_NO_ERROR;
    RTConsumerHandle* consumer;

    for (i = 1; i < argc; ++i) {
        int has_value = i + 1 < argc;
        if (!strcmp(argv[i], "-s") && has_value)
            server = argv[++i];
        else if (!strcmp(argv[i], "-S") && has_value)
            service = argv[++i];
        else if (!strcmp(argv[i], "-t") && has_value)
            seconds = atof(argv[++i]);
        else if (argv[i][0] == '-' || num_keys == MAX_KEYS)
            return usage();
        else
            keys[num_keys++] = argv[i];
    }
    if (num_keys == 0) return usage();
    memset(&watch, 0, sizeof watch);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);

    /* The consumer reads its settings from a configuration file; a missing
     * file leaves the defaults. */
    consumer = RT_Consumer_new("etc/woxrt.cfg");
    RT_Consumer_set_connection_ctrl_cb(consumer, on_control, &watch, NULL);
    RT_Consumer_set_connection_info_str(consumer, server, &err);
    if (err != RT_NO_ERROR) {
        char shown[512];
        fprintf(stderr, "bad server \"%s\": %s (%d)\n",
                shown_server(shown, sizeof shown, server), error_text((int)err), (int)err);
        RT_Consumer_delete(consumer);
        return 1;
    }
    /* Connect and log in before going on (RT_Consumer_connect_async returns
     * at once; the "CONNECTED" event then tells when the line is up). */
    RT_Consumer_connect(consumer, &err);
    if (err != RT_NO_ERROR) {
        char shown[512];
        fprintf(stderr, "cannot connect to %s: %s (%d)\n",
                shown_server(shown, sizeof shown, server), error_text((int)err), (int)err);
        RT_Consumer_delete(consumer);
        return 1;
    }
    RT_Consumer_get_connected_host(consumer, &host);
    printf("connected to %s\n", host ? host : "?");

    /* One subscription per key; the library keeps its own copy of the
     * request, so the handle can go at once. */
    for (i = 0; i < num_keys; ++i) {
        int tag = 0;
        RTRequest* req = RT_Request_new(service, keys[i]);
        RT_Consumer_request(consumer, req, on_message, &watch, &tag, &err);
        if (err != RT_NO_ERROR) fprintf(stderr, "request %s: %s (%d)\n", keys[i], error_text((int)err), (int)err);
        RT_Request_delete(req);
    }

    /* Deliver what arrives, waiting at most 200 ms at a time so a signal
     * or the end of the run time is noticed quickly.  RT_E_NO_CONN only
     * means the library is reconnecting. */
    end = now_seconds() + seconds;
    while (!g_stop && (seconds <= 0 || now_seconds() < end)) {
        RT_Consumer_dispatch_with_timeout(consumer, 200, &err);
        if (err == RT_E_SHUTDOWN) break;
    }

    RT_Consumer_disconnect(consumer, &err);
    RT_Consumer_delete(consumer);
    printf("done: %lu images, %lu updates\n", watch.images, watch.updates);
    return 0;
}

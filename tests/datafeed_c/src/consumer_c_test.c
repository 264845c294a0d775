// ctest-labels: threads
/* A consumer driven through the C interface alone, against the feed
 * simulator run as a child process: a consumer handle, the default consumer
 * through the KZO_ functions and a handle over it, and tables of NULL
 * arguments per family.  Linked against a shipped shared library. */

#define _POSIX_C_SOURCE 200809L

#include <RT_Api_C.h>
#include <RT_Consumer_C.h>

#include "c_check.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* --- the simulator ---------------------------------------------------------- */

static pid_t sim_pid = -1;
// Filled in once the simulator's port is known; each test that connects uses it as its connection
// string.
static char sim_uri[64];

/* Starts the simulator with three records of service SIM, updating them, and
 * reads the port it prints first.  0 on success. */
static int start_simulator(void)
{
    int out[2];
    char line[32];
    FILE* f;
    if (pipe(out) != 0) return -1;
    sim_pid = fork();
    if (sim_pid < 0) return -1;
    if (sim_pid == 0) {
        // The child's standard output becomes the pipe. Descriptor 1 then keeps the write end
        // open, so both original descriptors can be closed.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // The user and password given here must match the ones written into sim_uri below, and the
        // service and record count must cover the SIM records that the tests request.
        execl(ZARN_FEED_SIMULATOR, "feed_simulator", "--generate", "3", "--service", "SIM", "--rate", "200",
              "--user", "bob", "--password", "pa55word", "--run-time", "100", (char*)NULL);
        // Reached only if execl fails. _exit leaves alone the stdio buffers copied from the
        // parent, and the closing pipe lets the parent's fgets see end of file instead of waiting.
        _exit(127);
    }
    // While the parent held a write end of its own, fgets could never see end of file after a
    // child that died early.
    close(out[1]);
    f = fdopen(out[0], "r");
    // Blocks until the child prints its first line, so the tests cannot run ahead of the port
    // number.
    if (f == NULL || fgets(line, sizeof line, f) == NULL) return -1;
    fclose(f);
    snprintf(sim_uri, sizeof sim_uri, "bob:pa55word@127.0.0.1:%d", atoi(line));
    return 0;
}

static void stop_simulator(void)
{
    int status;
    // Covers a simulator that was never started or a failed fork, where sim_pid is -1: kill with
    // -1 would signal every process this user may signal.
    if (sim_pid <= 0) return;
    kill(sim_pid, SIGTERM);
    // Collects the exit status so that the child does not stay behind as a zombie.
    waitpid(sim_pid, &status, 0);
}

/* --- callbacks ---------------------------------------------------------------- */

typedef struct {
    // The tests pass the address of this counter to dispatch_until, which polls it between
    // dispatches.
    int calls;
    int last_tag;
    // Overwritten by each message, so it describes the latest one only.
    int fields_in_record;
    char key[32];
} Seen;

// The closure of on_event, playing the part that Seen plays for on_message: a count to wait on and
// the state of the latest event.
typedef struct {
    int events;
    bool connected;
    char key[32];
} Events;

// Takes a length instead of relying on a terminator. A negative length counts as 0, and a long key
// is cut to leave room for the zero byte: with size 32 and len 40, 31 bytes are copied. size must
// be at least 1, or size - 1 would wrap around.
static void copy_key(char* dest, size_t size, const char* key, int len)
{
    size_t n = len < 0 ? 0 : (size_t)len;
    if (n >= size) n = size - 1;
    memcpy(dest, key, n);
    dest[n] = '\0';
}

// Serves several requests at once, because everything it records goes to the Seen passed as
// closure. A message without a key leaves the previous key in place.
static void on_message(int tag, RTMessage* msg, RTRecord* rec, void* closure)
{
    Seen* seen = (Seen*)closure;
    const char* key = NULL;
    int len = 0;
    seen->calls++;
    seen->last_tag = tag;
    if (RT_Message_get_key_len(msg, &key, &len) && key != NULL)
        copy_key(seen->key, sizeof seen->key, key, len);
    RT_Record_count(rec, &seen->fields_in_record);
}

static void on_event(bool connected, RTMessage* msg, void* closure)
{
    Events* events = (Events*)closure;
    const char* key = NULL;
    int len = 0;
    events->events++;
    events->connected = connected;
    if (RT_Message_get_key_len(msg, &key, &len) && key != NULL)
        copy_key(events->key, sizeof events->key, key, len);
}

// The monotonic clock keeps the deadlines below steady when the system time is changed.
static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Dispatches c (NULL: the default consumer) until *counter reaches want or
 * five seconds pass. */
static bool dispatch_until(RTConsumerHandle* c, const int* counter, int want)
{
    // A dispatch error is not reported here: the counter stays short and the result turns false at
    // the deadline. If the counter has already reached want, nothing is dispatched at all.
    const double deadline = now_s() + 5;
    rt_errno_c err = RT_NO_ERROR;
    while (*counter < want && now_s() < deadline) {
        if (c != NULL)
            RT_Consumer_dispatch_with_timeout(c, 20, &err);
        else
            KZO_dispatch_with_timeout(20);
    }
    return *counter >= want;
}

/* Dispatches for about ms milliseconds. */
static void dispatch_for(RTConsumerHandle* c, int ms)
{
    // Unlike dispatch_until this has no early exit, which suits checks that nothing arrives. The
    // last dispatch may run a little past the deadline.
    const double deadline = now_s() + ms / 1000.0;
    rt_errno_c err = RT_NO_ERROR;
    while (now_s() < deadline) {
        if (c != NULL)
            RT_Consumer_dispatch_with_timeout(c, 20, &err);
        else
            KZO_dispatch_with_timeout(20);
    }
}

/* --- a consumer handle ---------------------------------------------------- */

static void consumer_handle(void)
{
    // The path names no existing file, and a usable handle is expected all the same.
    RTConsumerHandle* c = RT_Consumer_new("/nonexistent/woxrt.cfg");
    RTRequest* req = RT_Request_new("SIM", "SYM00001");
    RTRecord* rec = RT_Record_new();
    RTMessage* services = RT_Message_new();
    Seen first = {0, 0, 0, ""};
    Seen second = {0, 0, 0, ""};
    Events events = {0, false, ""};
    // Starts as an error, so the first check below passes only if the call itself stores
    // RT_NO_ERROR.
    rt_errno_c err = RT_E_END;
    int tag = -1;
    int next = -1;
    int count = 0;
    unsigned srv_tags = 0;
    unsigned tags = 0;
    size_t n = 0;
    bool flag = false;
    const char* text = NULL;
    void* closure = NULL;

    CHECK(c != NULL);
    // Registered before connecting, so that the CONNECTED event finds its callback.
    CHECK(RT_Consumer_set_connection_ctrl_cb(c, on_event, &events, NULL));
    CHECK(RT_Consumer_set_connection_info_str(c, sim_uri, &err) && err == RT_NO_ERROR);
    CHECK(RT_Consumer_get_connection_info(c, &n, &text) && text != NULL && n == strlen(text));
    // The two results mean different things: true says that the call accepted its arguments, while
    // err carries the outcome. Here a refused version gives true with RT_E_VERSION, and the same
    // handle must still be able to connect afterwards.
    CHECK(RT_Consumer_connect_version(c, false, "2.4", NULL, &err) && err == RT_E_VERSION);
    // Only starts the connection; the event that confirms it arrives through the dispatching on
    // the next line.
    CHECK(RT_Consumer_connect_async(c, &err) && err == RT_NO_ERROR);
    CHECK(dispatch_until(c, &events.events, 1));
    CHECK(events.connected && strcmp(events.key, "CONNECTED") == 0);
    CHECK(RT_Consumer_is_connected(c, &flag) && flag);
    CHECK(RT_Consumer_get_connected_host(c, &text) && text != NULL);

    /* The image arrives in the callback with its record. */
    CHECK(RT_Consumer_request(c, req, on_message, &first, &tag, &err) && err == RT_NO_ERROR && tag > 0);
    CHECK(dispatch_until(c, &first.calls, 1));
    CHECK(first.last_tag == tag && strcmp(first.key, "SYM00001") == 0 && first.fields_in_record > 0);
    CHECK(RT_Consumer_get_record(c, tag, rec, &err) && err == RT_NO_ERROR);
    // Nothing is dispatched between the callback and this read, so first still holds the count to
    // compare with.
    CHECK(RT_Record_count(rec, &count) && count == first.fields_in_record);
    CHECK(RT_Consumer_get_record_and_closure(c, tag, rec, &closure, &err) && err == RT_NO_ERROR);
    CHECK(closure == &first);
    CHECK(RT_Consumer_get_services(c, services, &n) && n >= 1);
    // One request has been made, for one record of one service, hence exactly one tag.
    CHECK(RT_Consumer_num_tags(c, &srv_tags, &tags) && tags == 1 && srv_tags == 1);
    // Starting from 0 finds the first tag in use, which is the only one.
    CHECK(RT_Consumer_get_next_tag(c, 0, NULL, &next) && next == tag);

    /* Updates go to the new callback once it replaces the first. */
    CHECK(RT_Consumer_update_cb(c, tag, on_message, &second, &closure, &err) && err == RT_NO_ERROR);
    // The replaced closure is handed back, so the caller learns which object the consumer no
    // longer uses.
    CHECK(closure == &first);
    // Remembers the old callback's count: while second collects two messages, first must not move.
    count = first.calls;
    CHECK(dispatch_until(c, &second.calls, 2));
    CHECK(first.calls == count && second.last_tag == tag);

    /* After a cancel the tag gets nothing more. */
    closure = NULL;
    CHECK(RT_Consumer_cancel_get_closure(c, tag, &closure, &err) && err == RT_NO_ERROR && closure == &second);
    count = second.calls;
    // The simulator goes on updating the record, so these 200 ms give a stray message time to show
    // itself.
    dispatch_for(c, 200);
    CHECK(second.calls == count);
    // The tag is already gone. The call still returns true, and RT_E_INVAL in err reports the
    // unknown tag.
    CHECK(RT_Consumer_cancel(c, tag, &err) && err == RT_E_INVAL);

    CHECK(Level2Feature_enable(c, NULL));
    CHECK(Level2Feature_is_active(c, &flag) && flag);
    CHECK(RT_Consumer_disable_Level2Feature(c, &flag) && flag);
    // flag is true after the line above, so this passes only if the query really stores false.
    CHECK(RT_Consumer_is_Level2Feature_enabled(c, &flag) && !flag);

    CHECK(RT_Consumer_disconnect(c, &err) && err == RT_NO_ERROR);
    CHECK(RT_Consumer_is_connected(c, &flag) && !flag);
    RT_Consumer_delete(c); /* the consumer goes before its closure records */
    RT_Message_delete(services);
    RT_Record_delete(rec);
    RT_Request_delete(req);
}

/* --- a callback that deletes its consumer ------------------------------------ */

static RTConsumerHandle* doomed;

// The callback receives no consumer handle, so it reaches the consumer through the file-level
// variable. The closure is a plain int that counts the calls.
static void delete_consumer(int tag, RTMessage* msg, RTRecord* rec, void* closure)
{
    (void)tag;
    (void)msg;
    (void)rec;
    ++*(int*)closure;
    RT_Consumer_delete(doomed); /* the running dispatch finishes the consumer */
}

static void callback_deletes_consumer(void)
{
    RTRequest* req = RT_Request_new("SIM", "SYM00000");
    rt_errno_c err = RT_E_END;
    int calls = 0;
    int tag = -1;
    // The loop is written out instead of using dispatch_until because the error of the final
    // dispatch matters here, and that helper keeps its errors to itself.
    double deadline = now_s() + 5;
    doomed = RT_Consumer_new("/nonexistent/woxrt.cfg");
    CHECK(RT_Consumer_set_connection_info_str(doomed, sim_uri, &err) && err == RT_NO_ERROR);
    CHECK(RT_Consumer_connect(doomed, &err) && err == RT_NO_ERROR);
    CHECK(RT_Consumer_request(doomed, req, delete_consumer, &calls, &tag, &err) && err == RT_NO_ERROR);
    // Testing calls first also keeps the deleted handle from being used: once the callback has
    // run, doomed is not passed to another dispatch.
    while (calls == 0 && now_s() < deadline) {
        // Reset in each round, so that after the loop err belongs to the dispatch in which the
        // consumer was deleted.
        err = RT_NO_ERROR;
        CHECK(RT_Consumer_dispatch_with_timeout(doomed, 20, &err));
    }
    // The dispatch that ran the callback still returned true and reports the end of the consumer
    // through err. No delete follows, since the callback has done it; the request remains this
    // function's to free.
    CHECK(calls == 1 && err == RT_E_SHUTDOWN);
    RT_Request_delete(req);
}

/* --- the default consumer ----------------------------------------------- */

static void default_consumer(void)
{
    RTRequest* req = RT_Request_new("SIM", "SYM00002");
    RTConsumerHandle* h = NULL;
    Seen seen = {0, 0, 0, ""};
    Seen through_handle = {0, 0, 0, ""};
    Events events = {0, false, ""};
    // Separate from events, so that the closure handed back at the end shows whose registration it
    // was.
    Events handle_events = {0, false, ""};
    rt_errno_c err = RT_E_END;
    int tag = -1;
    int handle_tag = -1;
    int before = 0;
    void* closure = NULL;

    CHECK(KZO_set_connection_info_str(sim_uri) == RT_NO_ERROR);
    KZO_set_connection_ctrl_cb(on_event, &events, NULL);
    CHECK(KZO_connect() == RT_NO_ERROR);
    CHECK(KZO_is_connected() && KZO_get_connected_host() != NULL);
    CHECK(KZO_request(req, on_message, &seen, &tag) == RT_NO_ERROR && tag > 0);
    // Waiting for two messages shows that delivery goes on after the first one.
    CHECK(dispatch_until(NULL, &seen.calls, 2));
    CHECK(seen.last_tag == tag && strcmp(seen.key, "SYM00002") == 0);

    /* A handle over the default consumer: deleting it takes its callback and
     * control record off the consumer, which goes on serving the rest. */
    h = RT_Consumer_get_default();
    CHECK(h != NULL);
    CHECK(RT_Consumer_set_connection_ctrl_cb(h, on_event, &handle_events, NULL));
    // The same request object is used again, now through the handle, giving the record a second
    // callback with its own closure and tag.
    CHECK(RT_Consumer_request(h, req, on_message, &through_handle, &handle_tag, &err) && err == RT_NO_ERROR);
    CHECK(dispatch_until(h, &through_handle.calls, 1));
    RT_Consumer_delete(h);
    // Taken after the delete with no dispatch in between, so any later increase would come from a
    // callback that should be gone.
    before = through_handle.calls;
    // The target is computed once, at the call: with 5 messages seen it is 8. Three more messages
    // for the same record prove that dispatching continued while the handle's callback stayed
    // silent.
    CHECK(dispatch_until(NULL, &seen.calls, seen.calls + 3));
    CHECK(through_handle.calls == before);
    CHECK(KZO_is_connected());

    CHECK(KZO_enable_Level2Feature() && KZO_is_Level2Feature_active());
    CHECK(KZO_disable_Level2Feature() && !KZO_is_Level2Feature_active());
    KZO_set_high_water_mark(77);
    CHECK(KZO_get_high_water_mark() == 77);
    KZO_set_send_unchanged_fields(true);
    CHECK(KZO_get_send_unchanged_fields());

    // The KZO_ functions return the error code directly, where the handle functions return a bool
    // and fill err.
    CHECK(KZO_cancel_get_closure(tag, &closure) == RT_NO_ERROR && closure == &seen);
    CHECK(KZO_cancel(tag) == RT_E_INVAL);
    // Clearing the callback hands back the closure set through KZO_, not the one registered
    // through the deleted handle.
    KZO_set_connection_ctrl_cb(NULL, NULL, &closure);
    CHECK(closure == &events);
    CHECK(KZO_disconnect() == RT_NO_ERROR);
    CHECK(!KZO_is_connected());
    RT_Request_delete(req);
}

/* --- the shared log --------------------------------------------------------- */

static void shared_log(void)
{
    CHECK(KZO_log_open("/nonexistent/dir/c_test.log", false) == RT_E_ACCESS);
    CHECK(KZO_log_open(NULL, false) == RT_E_INVAL);
    // Returns the previous level, so this relies on main having set RT_LOGLEVEL_WARN before. The
    // next line puts that level back and confirms that the change took effect.
    CHECK(KZO_log_level(RT_LOGLEVEL_ERROR) == RT_LOGLEVEL_WARN);
    CHECK(KZO_log_level(RT_LOGLEVEL_WARN) == RT_LOGLEVEL_ERROR);
    // The lengths count the text without its terminator: 6 here, and 7 below with the newline.
    KZO_log(RT_LOGLEVEL_ERROR, "from C", 6);
    rt_log_p_c(RT_LOGLEVEL_WARN, "from C\n", 7, __FILE__, __LINE__);
}

/* --- NULL arguments ------------------------------------------------------------ */

typedef struct {
    // Printed when a case fails, since all cases share one loop and one check.
    const char* name;
    bool (*call)(void);
} NullCase;

// A working handle for the cases that pass NULL in some other argument; it exists only while
// null_arguments runs.
static RTConsumerHandle* live;
// Shared by the cases that pass a valid error pointer, so a single check after the loop covers
// them together.
static rt_errno_c err_slot;

static bool null_connect(void)
{
    return RT_Consumer_connect(NULL, &err_slot);
}
// Without an error pointer the outcome could not be reported, so even a valid handle must be
// refused.
static bool null_connect_err(void)
{
    return RT_Consumer_connect(live, NULL);
}
static bool null_connect_version(void)
{
    return RT_Consumer_connect_version(live, false, NULL, NULL, &err_slot);
}
static bool null_disconnect(void)
{
    return RT_Consumer_disconnect(NULL, &err_slot);
}
static bool null_dispatch(void)
{
    return RT_Consumer_dispatch(NULL, &err_slot);
}
static bool null_dispatch_err(void)
{
    return RT_Consumer_dispatch(live, NULL);
}
static bool null_request(void)
{
    int tag;
    return RT_Consumer_request(live, NULL, on_message, NULL, &tag, &err_slot);
}
static bool null_cancel(void)
{
    return RT_Consumer_cancel(NULL, 1, &err_slot);
}
// Tag 1 was never requested on this handle, but an unknown tag alone is no reason for false:
// cancelling one returns true with RT_E_INVAL in err.
static bool null_update_cb(void)
{
    return RT_Consumer_update_cb(live, 1, on_message, NULL, NULL, NULL);
}
static bool null_get_record(void)
{
    return RT_Consumer_get_record(live, 1, NULL, &err_slot);
}
static bool null_get_services(void)
{
    size_t n;
    return RT_Consumer_get_services(live, NULL, &n);
}
static bool null_num_tags(void)
{
    unsigned n;
    return RT_Consumer_num_tags(live, NULL, &n);
}
static bool null_is_connected(void)
{
    return RT_Consumer_is_connected(live, NULL);
}
static bool null_connected_host(void)
{
    return RT_Consumer_get_connected_host(live, NULL);
}
static bool null_connection_info(void)
{
    return RT_Consumer_get_connection_info(live, NULL, NULL);
}
static bool null_otp_app_id(void)
{
    return RT_Consumer_set_otp_app_id(live, NULL, &err_slot);
}
// The strings are filler; the missing output pointer is what the call must reject.
static bool null_key_counter(void)
{
    return RT_Consumer_get_key_and_counter(live, "u", "s", "p", NULL, &err_slot);
}
static bool null_ctrl_cb(void)
{
    return RT_Consumer_set_connection_ctrl_cb(NULL, on_event, NULL, NULL);
}
static bool null_queue_size(void)
{
    return RT_Consumer_message_queue_size(live, NULL);
}
static bool null_level2(void)
{
    return Level2Feature_is_active(live, NULL);
}
static bool null_level2_handle(void)
{
    return Level2Feature_enable(NULL, NULL);
}

// Runs each case from the table and expects false. A case that returns true is named and counted
// as a failure, and the loop goes on, so one run shows all of them.
static void null_arguments(void)
{
    static const NullCase consumer_cases[] = {
        {"connect", null_connect},
        {"connect err_out", null_connect_err},
        {"connect_version", null_connect_version},
        {"disconnect", null_disconnect},
        {"dispatch", null_dispatch},
        {"dispatch err_out", null_dispatch_err},
        {"request", null_request},
        {"cancel", null_cancel},
        {"update_cb err_out", null_update_cb},
        {"get_record", null_get_record},
        {"get_services", null_get_services},
        {"num_tags", null_num_tags},
        {"is_connected", null_is_connected},
        {"get_connected_host", null_connected_host},
        {"get_connection_info", null_connection_info},
        {"set_otp_app_id", null_otp_app_id},
        {"get_key_and_counter", null_key_counter},
        {"set_connection_ctrl_cb", null_ctrl_cb},
        {"message_queue_size", null_queue_size},
        {"Level2Feature_is_active", null_level2},
        {"Level2Feature_enable", null_level2_handle},
    };
    size_t i;
    // This text and the -7 below are markers: a refused call that wrote to its output would
    // replace them.
    char dest[256] = "untouched";
    int tag = -7;

    live = RT_Consumer_new("/nonexistent/woxrt.cfg");
    err_slot = RT_E_END;
    for (i = 0; i < sizeof consumer_cases / sizeof consumer_cases[0]; ++i) {
        if (consumer_cases[i].call()) {
            fprintf(stderr, "NULL case accepted: %s\n", consumer_cases[i].name);
            ++failures;
        }
    }
    // Still the value set before the loop, so the refused calls left the caller's error variable
    // alone.
    CHECK(err_slot == RT_E_END);
    RT_Consumer_delete(live);
    // Deleting NULL must simply do nothing.
    RT_Consumer_delete(NULL);

    /* The KZO_ family: an error result, nothing changed. */
    CHECK(KZO_request(NULL, on_message, NULL, &tag) == RT_E_INVAL && tag == -7);
    CHECK(KZO_get_record(1, NULL) == RT_E_INVAL);
    CHECK(KZO_get_record_and_closure(1, NULL, NULL) == RT_E_INVAL);
    // These two return counts and have no way to give an error code, so a NULL argument yields 0.
    CHECK(KZO_get_services(NULL) == 0);
    CHECK(KZO_num_tags(NULL) == 0);
    CHECK(KZO_get_key_and_counter("u", "s", "p", NULL) == RT_E_INVAL);
    CHECK(KZO_load_property(NULL, false) == RT_E_INVAL);
    KZO_set_property("C_TEST", "kept");
    // A NULL name must be ignored, whereas the NULL value on the next line does change the
    // property.
    KZO_set_property(NULL, "x");
    KZO_set_property("C_TEST", NULL);
    // With a NULL name not even the default "d" is copied, so dest keeps its marker.
    CHECK(KZO_get_property(NULL, dest, "d") == 0 && strcmp(dest, "untouched") == 0);
    CHECK(KZO_get_property("C_TEST", NULL, "d") == 0);
    /* A NULL value set the empty text: neither the old value nor the default. */
    CHECK(KZO_get_property("C_TEST", dest, "d") == 0 && strcmp(dest, "") == 0);
    CHECK(KZO_get_notify_socket(NULL) == RT_E_INVAL);
}

// The simulator comes first because its port completes sim_uri, and it has to run until the last
// connecting test is over. The log level is set before shared_log, which checks the previous
// level.
int main(void)
{
    if (start_simulator() != 0) {
        fprintf(stderr, "cannot start %s\n", ZARN_FEED_SIMULATOR);
        // The child may be running even though its port could not be read, so it is stopped on
        // this path too.
        stop_simulator();
        return 1;
    }
    KZO_log_level(RT_LOGLEVEL_WARN);
    null_arguments();
    shared_log();
    consumer_handle();
    callback_deletes_consumer();
    default_consumer();
    stop_simulator();
    return check_summary();
}

/* What both sample applications print of the texts they are given or get
 * back: a server list without its passwords, and what a result code means.
 * Plain C, so that the C++ sample shares it. */
#ifndef QUOTE_WATCH_SAMPLE_TEXT_H
#define QUOTE_WATCH_SAMPLE_TEXT_H

#include <stdio.h>
#include <string.h>

/* A server list as the library's own log lines show it: all between the
 * first ':' and the last '@' masked, as a password may hold either.  Put
 * into buf (cut to its size), so that the line holding it is printed in one
 * call: on an unbuffered stderr, what the library logs meanwhile then never
 * lands inside it.  Never print a connection string as given: it may hold
 * passwords. */
static const char* shown_server(char* buf, size_t size, const char* server)
{
    const char* colon = strchr(server, ':');
    const char* at = strrchr(server, '@');
    if (colon == NULL || at == NULL || at < colon)
        snprintf(buf, size, "%s", server);
    else
        snprintf(buf, size, "%.*s****%s", (int)(colon - server + 1), server, at);
    return buf;
}

/* What a result code means, for a person to read.  A negative one is the
 * library's (the RT_E_ codes of both interfaces); a positive one is the
 * system's error number (a connect the system refused). */
static const char* error_text(int err)
{
    static const struct {
        int code;
        const char* text;
    } texts[] = {
        {-52, "no such service"},            /* RT_E_NO_SERV */
        {-53, "not found"},                  /* RT_E_NOT_FOUND */
        {-55, "timed out"},                  /* RT_E_TIMEDOUT */
        {-56, "already exists"},             /* RT_E_EXISTS */
        {-57, "limit reached"},              /* RT_E_LIMIT */
        {-58, "protocol error"},             /* RT_E_PROTOCOL */
        {-59, "invalid argument"},           /* RT_E_INVAL */
        {-60, "out of resources"},           /* RT_E_RESOURCE */
        {-61, "no server could be reached"}, /* RT_E_NO_CONN */
        {-62, "version refused"},            /* RT_E_VERSION */
        {-63, "shut down"},                  /* RT_E_SHUTDOWN */
        {-64, "access refused"},             /* RT_E_ACCESS */
    };
    size_t i;
    if (err > 0) return strerror(err);
    for (i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        if (texts[i].code == err) return texts[i].text;
    }
    return "error";
}

#endif

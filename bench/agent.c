/* A minimal agent for the benchmarks: answers every request at once.
 *
 *   bench-agent --socket PATH
 *
 * Prints "listening on PATH" once it accepts connections. Serves one
 * connection at a time, any number of requests on it:
 *   "get", "getinternal": one TEXT field named as asked, with a value;
 *   "set", "clear": success;
 *   "instances": N documents, N being the request's first "cmdParams"
 *   entry read as a number (so one agent serves listings of any size);
 *   anything else: "res" 1.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* Growable byte buffer. size leaves out the terminating zero that append keeps behind the data. An
   all-zero struct is a valid empty buffer, with data null until the first append. */
struct buffer {
    char *data;
    size_t size, capacity;
};

static void append(struct buffer *b, const char *text, size_t n)
{
    /* The extra byte is for the terminator. Doubling keeps the number of reallocations low: the
       first append of 10 bytes to an empty buffer allocates 22. */
    if (b->size + n + 1 > b->capacity) {
        b->capacity = (b->size + n + 1) * 2;
        b->data = realloc(b->data, b->capacity);
        if (!b->data)
            exit(1);
    }
    memcpy(b->data + b->size, text, n);
    b->size += n;
    b->data[b->size] = 0;
}

static void appends(struct buffer *b, const char *text) { append(b, text, strlen(text)); }

/* Length of the first complete JSON object or array in data, 0 if none yet. */
static size_t documentEnd(const char *data, size_t size)
{
    /* Brackets inside strings must not count, so the scan follows quotes and backslashes. In
       {"a":"}"} the first closing brace is text, and the result is 9, the full length. Each call
       scans again from the first byte. */
    int depth = 0, inString = 0, escaped = 0, started = 0;
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (inString) {
            if (escaped) escaped = 0;
            else if (c == '\\') escaped = 1;
            else if (c == '"') inString = 0;
            continue;
        }
        if (c == '"') inString = 1;
        else if (c == '{' || c == '[') { ++depth; started = 1; }
        else if (c == '}' || c == ']') { if (--depth == 0 && started) return i + 1; }
    }
    return 0;
}

/* The string value of the first "key":"..." in the request, escapes kept. */
static void stringValue(const char *request, const char *key, char *out, size_t outSize)
{
    char pattern[64];
    /* The pattern has no space around the colon, so only compact JSON matches. */
    snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
    /* A key that is not found leaves an empty string, which answer treats as an unknown command. */
    out[0] = 0;
    const char *at = strstr(request, pattern);
    if (!at)
        return;
    at += strlen(pattern);
    size_t n = 0;
    while (at[n] && at[n] != '"' && n + 1 < outSize) {
        /* A backslash and the character after it are copied as a pair, so an escaped quote does
           not end the value. A value that is too long is cut to fit outSize with its zero. */
        if (at[n] == '\\' && at[n + 1] && n + 2 < outSize) {
            out[n] = at[n]; ++n;
        }
        out[n] = at[n]; ++n;
    }
    out[n] = 0;
}

/* The name still carries its escapes from stringValue, so it can go back between quotes unchanged. */
static void fieldReply(struct buffer *r, const char *cmd, const char *name)
{
    appends(r, "{\"cmd\":\""); appends(r, cmd);
    appends(r, "\",\"res\":0,\"secureChainToken\":\"bench\",\"fields\":[{\"attributeName\":\"");
    appends(r, name);
    appends(r, "\",\"attributeType\":\"TEXT\",\"scriptPermission\":\"READ_WRITE\","
               "\"attributeDefinitionScope\":[\"NODE\"],\"attributeId\":7,\"valueId\":9,"
               "\"updateTime\":1700000000,\"value\":\"value of ");
    appends(r, name);
    appends(r, "\"}]}");
}

static void listingReply(struct buffer *r, long count)
{
    /* The fixed text takes 83 bytes at most and two 19-digit numbers add 38, so an item fits and n
       is its full length. */
    char item[160];
    appends(r, "{\"cmd\":\"instances\",\"res\":0,\"secureChainToken\":\"bench\",\"instances\":[");
    for (long i = 1; i <= count; ++i) {
        int n = snprintf(item, sizeof item,
                         "%s{\"id\":\"%06ld\",\"name\":\"Document %06ld\",\"created\":true,"
                         "\"template\":{\"id\":\"1\",\"name\":\"Servers\"}}",
                         i > 1 ? "," : "", i, i);
        append(r, item, (size_t)n);
    }
    appends(r, "]}");
}

static void answer(const char *request, struct buffer *r)
{
    char cmd[64], name[256];
    stringValue(request, "cmd", cmd, sizeof cmd);
    /* Only the size is reset. The allocation is reused from one reply to the next. */
    r->size = 0;
    if (!strcmp(cmd, "get") || !strcmp(cmd, "getinternal")) {
        stringValue(request, "attributeName", name, sizeof name);
        fieldReply(r, cmd, name);
    } else if (!strcmp(cmd, "set") || !strcmp(cmd, "clear")) {
        appends(r, "{\"cmd\":\""); appends(r, cmd); appends(r, "\",\"res\":0}");
    } else if (!strcmp(cmd, "instances")) {
        /* atol stops at the closing quote, so ["25"] gives 25. A missing parameter or one without
           leading digits gives 0, hence an empty listing. */
        const char *params = strstr(request, "\"cmdParams\":[\"");
        listingReply(r, params ? atol(params + strlen("\"cmdParams\":[\"")) : 0);
    } else {
        appends(r, "{\"cmd\":\"undefined\",\"res\":1,\"errorText\":\"Unknown operation\"}");
    }
}

static int writeAll(int fd, const char *data, size_t size)
{
    /* send may take only part of the data, so the loop goes on from the first unsent byte. */
    while (size > 0) {
        /* MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE. */
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

static void serve(int fd)
{
    struct buffer in = {0}, out = {0};
    char chunk[65536];
    for (;;) {
        size_t end;
        /* The buffer is checked before reading, so requests that arrived together are answered in
           order without waiting for more input. data is null before the first read, hence the
           empty string. */
        while ((end = documentEnd(in.data ? in.data : "", in.size)) == 0) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                goto done;
            append(&in, chunk, (size_t)n);
        }
        /* The zero put here confines the string searches in answer to this request. The byte
           exists even when end equals size, because append keeps a terminator there. */
        char saved = in.data[end];
        in.data[end] = 0;
        answer(in.data, &out);
        in.data[end] = saved;
        /* Bytes of the next request move to the front. The terminator is not moved with them;
           documentEnd goes by size, and the next append writes a new one. */
        memmove(in.data, in.data + end, in.size - end);
        in.size -= end;
        if (writeAll(fd, out.data, out.size) != 0)
            goto done;
    }
done:
    free(in.data);
    free(out.data);
    close(fd);
}

int main(int argc, char **argv)
{
    const char *path = "/tmp/cfipc0";
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--socket"))
            path = argv[++i];
    signal(SIGPIPE, SIG_IGN);
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    /* The struct starts zeroed and the last byte is not copied into, so the path stays terminated. */
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    /* bind fails if the path exists, as it does when an earlier run left its socket file. */
    unlink(path);
    if (server < 0 || bind(server, (struct sockaddr *)&address, sizeof address) != 0
        || listen(server, 64) != 0) {
        perror("bench-agent");
        return 1;
    }
    printf("listening on %s\n", path);
    /* stdout is block-buffered when it is a pipe, so without the flush a waiting script would not
       see the line. Clients can connect from here on, since listen has succeeded. */
    fflush(stdout);
    for (;;) {
        int fd = accept(server, NULL, NULL);
        if (fd >= 0)
            serve(fd);
    }
}

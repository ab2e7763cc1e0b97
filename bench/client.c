/* The plain C baseline: one exchange with the agent, no Qt.
 *
 *   bench-client [--socket PATH] get NAME       prints the field's value
 *   bench-client [--socket PATH] documents T    prints "id=name" per document
 *   bench-client [--socket PATH] bytes T        prints the size of that reply
 *
 * Sends one compact request, reads until the bytes so far form one whole
 * JSON document (a scan of nesting depth outside strings), then parses the
 * reply once into a tree and prints from it.
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* ---- a small JSON tree ---- */

enum kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT };

/* One JSON value, linked to its next sibling. An object member has its name in key, and text is
   set for STRING alone. BOOL uses number as well, 1 for true and 0 for false. */
struct node {
    enum kind kind;
    char *text;            /* STRING: decoded UTF-8; also the key in an object */
    char *key;
    double number;
    struct node *child;    /* first element or member */
    struct node *next;
};

/* Cursor over the reply. Once failed is set it stays set, which makes the enclosing containers
   stop too, so the caller needs to check it just once, at the end. */
struct parser {
    const char *at, *end;
    int failed;
};

/* calloc leaves the links, key and text null, so callers fill in only what their kind uses. */
static struct node *newNode(enum kind kind)
{
    struct node *n = calloc(1, sizeof *n);
    if (!n)
        exit(1);
    n->kind = kind;
    return n;
}

static void skipSpace(struct parser *p)
{
    while (p->at < p->end && (*p->at == ' ' || *p->at == '\t' || *p->at == '\n' || *p->at == '\r'))
        ++p->at;
}

static int hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Starts on the opening quote and leaves the cursor just after the closing one. The caller owns
   the returned text. */
static char *parseString(struct parser *p)
{
    ++p->at; /* opening quote */
    const char *close = p->at;
    while (close < p->end && *close != '"')
        close += *close == '\\' ? 2 : 1;
    char *out = malloc((size_t)(close - p->at) + 1), *o = out;
    while (p->at < p->end && *p->at != '"') {
        char c = *p->at++;
        if (c != '\\') { *o++ = c; continue; }
        if (p->at >= p->end) break;
        c = *p->at++;
        switch (c) {
        case 'n': *o++ = '\n'; break;
        case 't': *o++ = '\t'; break;
        case 'r': *o++ = '\r'; break;
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        case 'u': {
            unsigned cp = 0;
            for (int i = 0; i < 4 && p->at < p->end; ++i)
                cp = cp * 16 + (unsigned)hex(*p->at++);
            /* UTF-8 takes one, two or three bytes depending on the code. For 20ac the last branch
               gives e2 82 ac. */
            if (cp < 0x80) *o++ = (char)cp;
            else if (cp < 0x800) { *o++ = (char)(0xc0 | cp >> 6); *o++ = (char)(0x80 | (cp & 0x3f)); }
            else { *o++ = (char)(0xe0 | cp >> 12); *o++ = (char)(0x80 | ((cp >> 6) & 0x3f)); *o++ = (char)(0x80 | (cp & 0x3f)); }
            break;
        }
        default: *o++ = c;
        }
    }
    /* Running out of input before the closing quote fails the parse. The text so far is still
       terminated and returned. */
    if (p->at >= p->end) p->failed = 1;
    else ++p->at;
    *o = 0;
    return out;
}

static struct node *parseValue(struct parser *p);

static struct node *parseContainer(struct parser *p, enum kind kind, char close)
{
    /* tail points at the link to fill next, first the parent's child and then the last member's
       next. This keeps document order with no special case for the first member. */
    struct node *n = newNode(kind), **tail = &n->child;
    ++p->at;
    skipSpace(p);
    /* An empty container ends here, because each pass of the loop below requires a value. */
    if (p->at < p->end && *p->at == close) { ++p->at; return n; }
    while (!p->failed) {
        char *key = NULL;
        skipSpace(p);
        if (kind == OBJECT) {
            if (p->at >= p->end || *p->at != '"') { p->failed = 1; break; }
            key = parseString(p);
            skipSpace(p);
            if (p->at >= p->end || *p->at != ':') { p->failed = 1; free(key); break; }
            ++p->at;
        }
        /* parseValue returns a node even when it fails, so the key can be attached without a null
           test. */
        struct node *member = parseValue(p);
        member->key = key;
        *tail = member;
        tail = &member->next;
        skipSpace(p);
        if (p->at < p->end && *p->at == ',') { ++p->at; continue; }
        if (p->at < p->end && *p->at == close) { ++p->at; break; }
        /* Neither a comma nor the closing bracket followed the value. The loop condition then ends
           the loop, and the part built so far is returned. */
        p->failed = 1;
    }
    return n;
}

static struct node *parseValue(struct parser *p)
{
    skipSpace(p);
    /* Input that ends where a value is due fails the parse, but still yields a node for the caller
       to link. */
    if (p->at >= p->end) { p->failed = 1; return newNode(NUL); }
    switch (*p->at) {
    case '{': return parseContainer(p, OBJECT, '}');
    case '[': return parseContainer(p, ARRAY, ']');
    case '"': { struct node *n = newNode(STRING); n->text = parseString(p); return n; }
    case 't': p->at += 4; { struct node *n = newNode(BOOL); n->number = 1; return n; }
    case 'f': p->at += 5; return newNode(BOOL);
    case 'n': p->at += 4; return newNode(NUL);
    default: {
        struct node *n = newNode(NUMBER);
        char *stop;
        n->number = strtod(p->at, &stop);
        /* strtod leaves stop at the start when it finds no number, which is how an unexpected
           character is caught. */
        if (stop == p->at) p->failed = 1;
        p->at = stop;
        return n;
    }
    }
}

/* A null object gives NULL, so lookups can be chained without checks between them. With duplicate
   keys the first one wins. */
static struct node *member(const struct node *object, const char *key)
{
    for (struct node *m = object ? object->child : NULL; m; m = m->next)
        if (m->key && !strcmp(m->key, key))
            return m;
    return NULL;
}

/* A missing node or one that is not a string reads as empty text, so it can go straight to printf. */
static const char *text(const struct node *n) { return n && n->kind == STRING ? n->text : ""; }

/* ---- the exchange ---- */

/* 1 when data holds one whole object or array (and maybe white space). */
static int complete(const char *data, size_t size, size_t *scanned, int *depth, int *inString, int *escaped)
{
    /* The scan resumes where the last call stopped, with depth and string state kept by the
       caller. Each byte is looked at once, however many reads a large reply takes. */
    for (size_t i = *scanned; i < size; ++i) {
        char c = data[i];
        if (*inString) {
            if (*escaped) *escaped = 0;
            else if (c == '\\') *escaped = 1;
            else if (c == '"') *inString = 0;
        } else if (c == '"') *inString = 1;
        else if (c == '{' || c == '[') ++*depth;
        else if (c == '}' || c == ']') --*depth;
    }
    *scanned = size;
    /* Depth is also 0 before anything has arrived, hence the test on size. */
    return size > 0 && *depth == 0 && !*inString;
}

static char *exchange(const char *path, const char *request, size_t *size)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
        perror("bench-client: connect");
        exit(1);
    }
    /* A short write counts as failure too; the request is small enough to go in one call. */
    if (write(fd, request, strlen(request)) != (ssize_t)strlen(request))
        exit(1);
    size_t capacity = 1 << 16, scanned = 0;
    int depth = 0, inString = 0, escaped = 0;
    char *data = malloc(capacity);
    *size = 0;
    for (;;) {
        /* Growing before the read keeps the requested length above zero. A read of 0 bytes would
           return 0 and look like the end of the stream. The first growth is from 65536 to 131072. */
        if (*size == capacity)
            data = realloc(data, capacity *= 2);
        ssize_t n = read(fd, data + *size, capacity - *size);
        /* End of stream and errors both stop the loop. The bytes received are returned as they
           are, and main finds out by parsing whether they suffice. */
        if (n <= 0)
            break;
        *size += (size_t)n;
        if (complete(data, *size, &scanned, &depth, &inString, &escaped))
            break;
    }
    close(fd);
    return data;
}

int main(int argc, char **argv)
{
    const char *path = "/tmp/cfipc0";
    int first = 1;
    /* first is the index of the command: 1 without the option, 3 with it. Two words must follow,
       so a plain call has argc 3 and one with a socket path has 5. */
    if (argc > 2 && !strcmp(argv[1], "--socket")) { path = argv[2]; first = 3; }
    if (argc != first + 2) {
        fprintf(stderr, "usage: bench-client [--socket PATH] get NAME | documents TEMPLATE | bytes TEMPLATE\n");
        return 1;
    }
    const char *command = argv[first], *argument = argv[first + 1];
    char request[1024];
    int bytes = !strcmp(command, "bytes");
    int listing = bytes || !strcmp(command, "documents");
    if (listing)
        snprintf(request, sizeof request, "{\"cmd\":\"instances\",\"cmdParams\":[\"%s\"],\"res\":0,\"secureChainToken\":\"\"}", argument);
    else
        snprintf(request, sizeof request, "{\"cmd\":\"get\",\"cmdParams\":[],\"fields\":[{\"attributeName\":\"%s\"}],\"res\":0,\"secureChainToken\":\"\"}", argument);

    size_t size;
    char *reply = exchange(path, request, &size);
    /* Leaves before the parse, so this command covers the exchange alone without the cost of
       building the tree. */
    if (bytes) {
        printf("%zu\n", size);
        return 0;
    }
    struct parser p = {reply, reply + size, 0};
    struct node *root = parseValue(&p);
    if (p.failed || root->kind != OBJECT) {
        fprintf(stderr, "Unable to parse operation type\n");
        return 1;
    }
    if (listing) {
        struct node *instances = member(root, "instances");
        /* Without an instances member the loop makes no pass and nothing is printed. */
        for (struct node *i = instances ? instances->child : NULL; i; i = i->next)
            printf("%s=%s\n", text(member(i, "id")), text(member(i, "name")));
    } else {
        struct node *fields = member(root, "fields");
        /* The request named one field, so the first element is the answer. If it is absent or its
           value is not a string, an empty line is printed. */
        printf("%s\n", text(member(fields ? fields->child : NULL, "value")));
    }
    return 0;
}

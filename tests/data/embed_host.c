/* A program that embeds the interpreter on a thread of its own, as an
 * application or a plugin host does: its first thread starts a thread that
 * initialises the interpreter and runs it as the command line would, then
 * waits for that thread to end and exits with its status.
 *
 *     embed_host WHERE ARG...
 *
 * ARG... is the interpreter's command line (options, then -c CODE or a
 * script, then the script's arguments). WHERE says which threads take a
 * SIGINT sent to the process:
 *   interpreter  blocked on the first thread; open on the interpreter's
 *                thread and on every thread started from it
 *   first        open on the first thread only; blocked on the interpreter's
 *                thread and on every thread started from it
 *
 * The first thread also calls into the interpreter when the script asks it
 * to, as a host's own thread does: for each byte the script writes to the
 * file descriptor named by the environment variable EMBED_HOST_CALL_FD, it
 * takes the interpreter lock and calls the function on_host_thread() of the
 * script's __main__ module. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct run {
    int argc;
    char** argv;
    int block_sigint;
    int call_fd; /* the write end, closed once the interpreter has ended */
    int status;
};

static void* interpreter_thread(void* p) {
    struct run* r = p;
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    pthread_sigmask(r->block_sigint ? SIG_BLOCK : SIG_UNBLOCK, &s, NULL);
    r->status = Py_BytesMain(r->argc, r->argv);
    close(r->call_fd);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "interpreter") != 0 && strcmp(argv[1], "first") != 0)) {
        fprintf(stderr, "usage: embed_host interpreter|first ARG...\n");
        return 2;
    }
    const int on_first = strcmp(argv[1], "first") == 0;
    int fds[2];
    if (pipe(fds) != 0) {
        perror("pipe");
        return 2;
    }
    char fd_text[16];
    snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
    setenv("EMBED_HOST_CALL_FD", fd_text, 1);

    /* The interpreter's command line: this program's name, then ARG... */
    argv[1] = argv[0];
    struct run r = {argc - 1, argv + 1, on_first, fds[1], 1};

    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    pthread_sigmask(on_first ? SIG_UNBLOCK : SIG_BLOCK, &s, NULL);
    pthread_t t;
    if (pthread_create(&t, NULL, interpreter_thread, &r) != 0) {
        fprintf(stderr, "embed_host: no thread\n");
        return 2;
    }
    for (;;) {
        char byte;
        const ssize_t n = read(fds[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue; /* a SIGINT taken on this thread */
        if (n <= 0) break;                     /* the interpreter has ended */
        PyGILState_STATE g = PyGILState_Ensure();
        PyRun_SimpleString("import __main__; __main__.on_host_thread()");
        PyGILState_Release(g);
    }
    pthread_join(t, NULL);
    return r.status;
}

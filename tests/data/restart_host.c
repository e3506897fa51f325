/* A program that ends its interpreter and starts it again, as an application
 * that runs scripts now and then does: ROUNDS times, a new thread
 * initialises the interpreter, runs the script and finalizes the
 * interpreter, and the first thread waits for it before the next round.
 *
 *     restart_host ROUNDS SCRIPT ARG...
 *
 * In each round the script's sys.argv is [SCRIPT, N, ARG...], N counting the
 * rounds from 1. A line "restart_host: round N: ..." on standard error says
 * how a round that failed went; the exit status is 0 when every round ran its
 * script without an exception and finalized cleanly, else that of the first
 * round that did not (1: the script raised, 2: finalizing failed, 3: the
 * interpreter did not start). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

struct round {
    int argc;
    char** argv; /* SCRIPT, N, ARG... */
    int status;
};

static void* run_round(void* p) {
    struct round* r = p;
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = 0;
    PyStatus st = PyConfig_SetBytesArgv(&config, r->argc, r->argv);
    if (!PyStatus_Exception(st)) st = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(st)) {
        fprintf(stderr, "restart_host: round %s: the interpreter did not start: %s\n", r->argv[1],
                st.err_msg ? st.err_msg : "?");
        r->status = 3;
        return NULL;
    }
    FILE* f = fopen(r->argv[0], "rb");
    int rc = -1;
    if (f)
        rc = PyRun_SimpleFileExFlags(f, r->argv[0], 1, NULL); /* closes f */
    else
        perror(r->argv[0]);
    r->status = rc == 0 ? 0 : 1;
    if (rc != 0) fprintf(stderr, "restart_host: round %s: the script failed\n", r->argv[1]);
    if (Py_FinalizeEx() < 0) {
        fprintf(stderr, "restart_host: round %s: finalizing failed\n", r->argv[1]);
        if (r->status == 0) r->status = 2;
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 3 || atoi(argv[1]) < 1) {
        fprintf(stderr, "usage: restart_host ROUNDS SCRIPT ARG...\n");
        return 64;
    }
    const int rounds = atoi(argv[1]);
    /* The script's argv: SCRIPT, then the round's number, then ARG... */
    char** args = calloc((size_t)argc, sizeof *args);
    if (!args) return 70;
    args[0] = argv[2];
    for (int i = 3; i < argc; ++i) args[i - 1] = argv[i];
    int status = 0;
    for (int n = 1; n <= rounds; ++n) {
        char number[16];
        snprintf(number, sizeof number, "%d", n);
        args[1] = number;
        struct round r = {argc - 1, args, 1};
        pthread_t t;
        if (pthread_create(&t, NULL, run_round, &r) != 0) {
            fprintf(stderr, "restart_host: no thread\n");
            return 70;
        }
        pthread_join(t, NULL);
        if (r.status != 0 && status == 0) status = r.status;
    }
    free(args);
    return status;
}

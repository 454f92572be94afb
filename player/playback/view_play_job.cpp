/* Background jobs of the now-playing screen: the lyrics, cover and scaling
 * loaders each run one request on a thread that nobody waits for. The main
 * thread asks for a track's loads once per track; the job's thread runs the
 * work guarded against running out of memory, and frees the request. Each
 * job drops what it made for a track no longer playing. These threads
 * among the others: docs/threads.md. */
#include "player/playback/view_play_internal.h"

#include <stdio.h>
#include <stdlib.h>

#include <new>

int view_play_job_start(void *(*body)(void *), void *request)
{
    pthread_t thread;
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        err = pthread_create(&thread, &attr, body, request);
        pthread_attr_destroy(&attr);
    }
    if (err != 0) {
        free(request);
        return -1;
    }
    return 0;
}

int view_play_job_request(uint32_t *last, size_t size,
                          void (*fill)(void *request, uint32_t id, const char *path),
                          void *(*body)(void *))
{
    void *request;
    {
        Lock guard(&play_lock);
        if (play_handle_id == *last)
            return 0;
        *last = play_handle_id;
        if (play_handle == nullptr)
            return 0;
        request = calloc(1, size);
        if (request == nullptr)
            return -1;
        fill(request, play_handle_id, play_fpath);
    }
    return view_play_job_start(body, request);
}

bool view_play_job_current(uint32_t id)
{
    return id == __atomic_load_n(&play_handle_id, __ATOMIC_ACQUIRE);
}

void *view_play_job_run(void *request, void (*work)(void *request), const char *what)
{
    /* Nothing a job makes is saved anywhere but in files it renames into
     * place whole: running out of memory leaves the track without it. */
    try {
        work(request);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "%s: out of memory\n", what);
    }
    free(request);
    return nullptr;
}

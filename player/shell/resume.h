/* Resume after a restart: the playing or paused track and its position are
 * kept in "resume.txt" beside the configuration file; the next start without
 * audio files on the command line puts that track back as the stopped last
 * track (play_fpath, the playlist cursor), and the first "play" of it starts
 * at the kept position.
 *
 * The point is kept while the player runs, so that a hard stop (a dead
 * battery, a crash, a kill) loses little: at each change of track (the
 * automatic one at a track's end too), when playback pauses, once the
 * position is a minute (RESUME_EVERY_MS) away from the point last kept, and
 * at shutdown; never when nothing changed (paused for an hour: one write at
 * the pause). When playback stops after something played in this run the
 * file is removed (not when the library update stopped it: see
 * resume_end_keeping), at once, as the shutdown does, so that a hard stop after
 * a stop finds what an orderly quit would leave. The file is small text:
 *
 *     orvo resume 1\n
 *     POSITION-IN-MS\n
 *     PATH\n
 *
 * written through a temporary file that is synced and renamed over it, like
 * the configuration. Main thread only; the engine's globals are read and
 * written under play_lock. */
#ifndef ORVO_SHELL_RESUME_H
#define ORVO_SHELL_RESUME_H

#include <stdint.h>

/* Name of the file, in the folder of the configuration file. */
#define RESUME_FILE_NAME "resume.txt"
/* A resume file larger than this is not read: the file this program writes
 * holds the 14-byte first line, at most 10 digits and a path of at most 511
 * bytes with their line ends, under 540 bytes; a longer one is not ours. */
#define RESUME_MAX_BYTES 1024
/* First line of the file; a file without it is not read. */
#define RESUME_HEADER "orvo resume 1\n"
/* The point is kept again once the position has moved this far from the
 * one last kept (one minute of playing, or a seek that long): a hard stop
 * loses at most a minute, and the card (flash) is written at most once a
 * minute while a track plays. */
#define RESUME_EVERY_MS 60000

/* Path of the resume file beside the configuration file cfg_path, into out
 * (size bytes); 0, or -1 when it does not fit. */
int resume_file_for(const char *cfg_path, char *out, unsigned int size);
/* Writes track and pos (ms) to file atomically; 0, or -1 with the old file
 * left as it was (also for an empty track, one longer than 511 bytes or
 * with a line end in it). */
int resume_write(const char *file, const char *track, int32_t pos);
/* Parses the bytes of a resume file (at most RESUME_MAX_BYTES): 0 with the
 * track (size bytes) and the position, or -1 when they are not in the
 * format above. Whether the track still exists is not looked at. */
int resume_parse(const char *bytes, unsigned int count, char *track, unsigned int size, int32_t *pos);
/* Reads file: 0 with the track (size bytes) and the position, or -1 when the
 * file is missing, no regular file, larger than RESUME_MAX_BYTES or not in
 * the format above, or when its track is no longer a regular file. */
int resume_read(const char *file, char *track, unsigned int size, int32_t *pos);

/* Start-up, after the views exist. With use_file set (no audio files on the
 * command line) the file beside cfg_path is read, and when its track is in
 * the current playlist it becomes play_fpath with the cursor on it, and its
 * position waits for the first start of that track. Notes, in every case,
 * which track was open at start, for resume_stop. */
void resume_start(const char *cfg_path, int use_file);
/* The kept position of path, when path is the track put back at start and
 * no track was opened since; else -1. Under play_lock (callers hold it). */
int32_t resume_position(const char *path);
/* Once per pass of the main loop: keeps the point (or removes the file)
 * when the engine's state asks for it, as above. Reads the engine's atomic
 * globals without the lock and takes play_lock only to copy the track when
 * a write is due, never while writing. The position is looked at once per
 * new second of clock_sec, when the loop wakes anyway. Nothing before
 * resume_start or after resume_stop. Main thread. */
void resume_update(void);
/* Stops playback (play_end) for work that needs the decoders to itself,
 * the library update: that is no stop by the listener, so the open track
 * (playing or paused) and its position are kept in the file, and neither
 * the passes after it nor the shutdown remove them, until another track is
 * opened. Without resume_start (or after resume_stop) it only stops.
 * Main thread. */
void resume_end_keeping(void);
/* Shutdown, before the engine stops: keeps the open track (playing or
 * paused) and its position, or removes the file when the player is stopped
 * after playing something in this run; nothing when the file already holds
 * that. Nothing when resume_start did not run (a failed start-up leaves the
 * file alone). */
void resume_stop(void);

#endif

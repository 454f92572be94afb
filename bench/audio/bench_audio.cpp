/* Decoder benchmark of libvelk-audio: decodes a 60-second file of each
 * format through the decoder objects into memory and prints the speed in
 * multiples of real time, then times the command-line decoders built on the
 * same libraries (mpg123, flac, oggdec) on the same files and prints the
 * ratio. Times are CPU times (user + system), the best of several runs, so
 * that other work on a shared machine disturbs the figures less.
 * Usage: bench-audio [folder with bench.mp3, bench.flac, bench.ogg] */
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libs/audio/audio.h"

#define BENCH_RUNS 5

static int64_t cpu_usec_self(void)
{
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static int64_t cpu_usec_children(void)
{
  struct rusage ru;
  getrusage(RUSAGE_CHILDREN, &ru);
  return (int64_t)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000 + ru.ru_utime.tv_usec +
         ru.ru_stime.tv_usec;
}

/* CPU time of one decode into memory, or -1; *audio_usec gets the length of
 * the audio decoded. */
static int64_t bench_decoder(const decoder *d, const char *path, std::vector<unsigned char> &pcm,
                             int64_t *audio_usec)
{
  int64_t start = cpu_usec_self();
  decoder_handle *h = d->open(path);
  if (!h)
    return -1;
  size_t filled = 0;
  for (;;) {
    if (pcm.size() - filled < 65536)
      pcm.resize(pcm.size() + (1 << 20));
    int n = d->read(h, pcm.data() + filled, 65536);
    if (n < 0) {
      d->close(h);
      return -1;
    }
    if (n == 0)
      break;
    filled += (size_t)n;
  }
  int64_t frames = (int64_t)(filled / 2 / (size_t)h->channels);
  *audio_usec = frames * 1000000 / h->rate;
  d->close(h);
  return cpu_usec_self() - start;
}

/* CPU time of one run of a command with its output thrown away, or -1.
 * posix_spawn shares the memory instead of marking it copy-on-write, which
 * would charge page copies to the next decode into memory. */
static int64_t bench_command(const std::vector<const char *> &argv)
{
  std::vector<char *> args;
  for (const char *a : argv)
    args.push_back((char *)a);
  args.push_back(NULL);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int64_t before = cpu_usec_children();
  pid_t pid = -1;
  int err = posix_spawnp(&pid, args[0], &actions, NULL, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return cpu_usec_children() - before;
}

/* "123.4" from a value in tenths. */
static std::string tenths(int64_t v)
{
  char buf[32];
  snprintf(buf, sizeof(buf), "%lld.%lld", (long long)(v / 10), (long long)(v % 10));
  return buf;
}

int main(int argc, char **argv)
{
  std::string dir = argc > 1 ? argv[1] : ".";
  if (audio_init() != 0) {
    fprintf(stderr, "audio_init failed\n");
    return 1;
  }
  struct Format {
    const char *name;
    const decoder *dec;
    std::string path;
    std::vector<const char *> reference;
  };
  std::string mp3 = dir + "/bench.mp3";
  std::string flac = dir + "/bench.flac";
  std::string ogg = dir + "/bench.ogg";
  std::vector<Format> formats = {
    {"MP3", &decoder_mp3, mp3, {"mpg123", "-q", "-t", mp3.c_str()}},
    {"FLAC", &decoder_flac, flac, {"flac", "-d", "-s", "-c", flac.c_str()}},
    {"Vorbis", &decoder_vorbis, ogg, {"oggdec", "-Q", "-o", "/dev/null", ogg.c_str()}},
  };

  printf("%-7s %9s %11s %9s %-22s %11s %9s %8s\n", "format", "audio s", "ours ms", "x real",
         "reference", "ref ms", "x real", "ours/ref");
  int status = 0;
  std::vector<unsigned char> pcm;
  for (const Format &f : formats) {
    int64_t best = -1, audio = 0, best_ref = -1;
    for (int run = 0; run < BENCH_RUNS; run++) {
      int64_t t = bench_decoder(f.dec, f.path.c_str(), pcm, &audio);
      if (t < 0) {
        best = -1;
        break;
      }
      if (best < 0 || t < best)
        best = t;
      int64_t r = bench_command(f.reference);
      if (r >= 0 && (best_ref < 0 || r < best_ref))
        best_ref = r;
    }
    if (best <= 0) {
      printf("%-7s cannot decode %s\n", f.name, f.path.c_str());
      status = 1;
      continue;
    }
    std::string ref_name = std::string(f.reference[0]) + " " + f.reference[1] + " " + f.reference[2];
    if (best_ref <= 0) {
      printf("%-7s %9s %11s %9s %-22s %11s\n", f.name, tenths(audio / 100000).c_str(),
             tenths(best / 100).c_str(), tenths(audio * 10 / best).c_str(), ref_name.c_str(),
             "failed");
      status = 1;
      continue;
    }
    printf("%-7s %9s %11s %9s %-22s %11s %9s %7s%%\n", f.name, tenths(audio / 100000).c_str(),
           tenths(best / 100).c_str(), tenths(audio * 10 / best).c_str(), ref_name.c_str(),
           tenths(best_ref / 100).c_str(), tenths(audio * 10 / best_ref).c_str(),
           tenths(best * 1000 / best_ref).c_str());
  }
  printf("(CPU time, best of %d runs; ours/ref below 105%% meets the goal for MP3 and FLAC;\n"
         " Tremor decodes Vorbis in integers, oggdec in floating point)\n",
         BENCH_RUNS);
  audio_exit();
  return status;
}

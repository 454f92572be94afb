/* music-resume: lets paused background music carry on by sending SIGCONT to
 * every running madplay through the shell, once "nohup.out" of the current
 * folder (where the paused player writes) can be opened. Exit status 1 when
 * the command was sent, 0 when the file cannot be opened or created (the
 * opposite of the usual convention). Single-threaded; nothing is written to
 * the file. */
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
  FILE *out = fopen("nohup.out", "a+");

  if (!out)
    return 0;
  /* Runs in the background: the result is not awaited. */
  (void)system("killall -CONT madplay &");
  fclose(out);
  return 1;
}

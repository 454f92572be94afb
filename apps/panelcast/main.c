/* panelcast's entry: runs the tool on the console's hardware with the
 * process's standard streams. Must run with the rights to open "/dev/mem". */
#include <stdio.h>

#include "apps/panelcast/panelcast.h"

int main(int argc, char **argv)
{
  return panelcast_run(argc, argv, panelcast_hw_real(), stdin, stdout, stderr);
}

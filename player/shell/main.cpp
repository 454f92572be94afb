/* Entry point of orvo-player: the whole program is main_run (program.cpp),
 * which tests drive in parts. Exit status 0, or 255 after a failure. */
#include "player/shell/program.h"

int main(int argc, char **argv)
{
    return main_run(argc, argv);
}

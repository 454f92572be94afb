/* orvo-player as the build makes it (the same main_run and orvo_core), but
 * checking updates against the key of the test that starts it
 * (ORVO_TEST_UPDATE_KEY), since the build's own key is the publisher's. The
 * end-to-end test runs it from a copy of the program folder. */
#include <stdlib.h>

#include "player/shell/program.h"
#include "player/update/update.h"

int main(int argc, char **argv)
{
    update_set_public_key(getenv("ORVO_TEST_UPDATE_KEY"));
    return main_run(argc, argv);
}

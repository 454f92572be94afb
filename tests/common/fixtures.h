/* Files the build makes for the tests (tones, sweeps, tagged tracks): each
 * folder of them is named to the test programs by an environment variable
 * that the folder's CMakeLists.txt sets (PLAYBACK_FIXTURES, SHELL_FIXTURES,
 * COVER_FIXTURES ...). */
#ifndef ORVO_TEST_FIXTURES_H
#define ORVO_TEST_FIXTURES_H

#include <stdlib.h>

#include <string>

namespace orvo_test {

/* The fixture name in the folder that the variable env_var names, or in
 * default_folder (below the working directory) when it is not set. */
inline std::string fixture(const char *env_var, const std::string &name,
                           const char *default_folder = "fixtures")
{
    const char *dir = getenv(env_var);
    return std::string(dir != nullptr ? dir : default_folder) + "/" + name;
}

/* The tones and sweeps of tests/playback. */
inline std::string playback_fixture(const std::string &name)
{
    return fixture("PLAYBACK_FIXTURES", name);
}

}  // namespace orvo_test

#endif

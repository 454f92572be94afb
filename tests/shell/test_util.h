/* Helpers of the shell tests (and of the other end-to-end tests that run
 * the program): the shared test helpers under the shell's names. */
#ifndef ORVO_SHELL_TEST_UTIL_H
#define ORVO_SHELL_TEST_UTIL_H

#include "tests/common/test_util.h"

namespace shell_test {
using orvo_test::TempDir;
using orvo_test::read_file;
using orvo_test::write_file;
using orvo_test::file_exists;
#ifdef ORVO_TEST_DIST
using orvo_test::dist_dir;
#endif
}  // namespace shell_test

#endif

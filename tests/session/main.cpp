// The session tests' main: VARNOSKEL_PLUGIN_PATH names the test plug-ins'
// folder before anything loads the catalog, and (Linux) a FIFO named like a
// library waits there, which loading would open and wait on for ever.
#include <cstdlib>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <varnoskel/session.h>

int main(int argc, char** argv)
{
#if defined(_WIN32)
    _putenv_s("VARNOSKEL_PLUGIN_PATH", VARNOSKEL_TEST_PLUGIN_PATH);
#else
    setenv("VARNOSKEL_PLUGIN_PATH", VARNOSKEL_TEST_PLUGIN_PATH, 1);
    mkfifo(VARNOSKEL_TEST_PLUGIN_PATH "/x.so", 0600);  // already there from an earlier run: fine
#endif
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    vrnCatalogRelease();
    return result;
}

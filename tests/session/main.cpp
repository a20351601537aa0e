// The session tests' main: VARNOSKEL_PLUGIN_PATH names the test plug-ins'
// folder before anything loads the catalog.
#include <cstdlib>

#include <gtest/gtest.h>

#include <varnoskel/session.h>

int main(int argc, char** argv)
{
#if defined(_WIN32)
    _putenv_s("VARNOSKEL_PLUGIN_PATH", VARNOSKEL_TEST_PLUGIN_PATH);
#else
    setenv("VARNOSKEL_PLUGIN_PATH", VARNOSKEL_TEST_PLUGIN_PATH, 1);
#endif
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    vrnCatalogRelease();
    return result;
}

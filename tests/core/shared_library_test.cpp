/*
 * Checks loading shared libraries at run time, looking up functions in them and the error texts
 * for both. The tests load the real libz and libcurl by soname, so these must be installed where
 * the loader finds them.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

#include "core/shared_library.h"

namespace quorla {
namespace {

TEST(SharedLibrary, MissingLibraryFailsNamingItWithTheLoadersReason) {
    auto library = SharedLibrary::open("libquorla-absent.so.1");
    ASSERT_FALSE(library);
    // rfind with position 0 returns 0 only when the text starts with the prefix; the loader's
    // reason follows it.
    EXPECT_EQ(library.error().rfind("could not load libquorla-absent.so.1: ", 0), 0u) << library.error();
    EXPECT_NE(library.error().find("cannot open shared object file"), std::string::npos) << library.error();
}

TEST(SharedLibrary, OpensTheFirstCandidateThatLoads) {
    // The first name cannot load, so the second is taken. The soname shows that the search stopped
    // there and did not go on to libcurl.
    auto library = SharedLibrary::open_first({"libquorla-missing.so.0", "libz.so.1", "libcurl.so.4"});
    ASSERT_TRUE(library) << library.error().reason;
    EXPECT_EQ(library->soname(), "libz.so.1");
    const char* (*version)() = nullptr;
    ASSERT_TRUE(library->resolve("zlibVersion", version));
    EXPECT_NE(std::string(version()), "");
}

TEST(SharedLibrary, NoCandidateLoadingGivesTheFirstOnesReason) {
    auto library = SharedLibrary::open_first({"libquorla-missing.so.0", "/nonexistent/libquorla-other.so.1"});
    ASSERT_FALSE(library);
    // Both candidates fail, and the error keeps the first one's name and reason, not the last
    // one's.
    EXPECT_EQ(library.error().soname, "libquorla-missing.so.0");
    EXPECT_EQ(library.error().reason,
              "libquorla-missing.so.0: cannot open shared object file: No such file or directory");
}

TEST(SharedLibrary, ResolvesFunctionsAndNamesOneItLacks) {
    auto library = SharedLibrary::open("libcurl.so.4");
    ASSERT_TRUE(library) << library.error();

    // Takes the pointer type from curl's own header, so the call matches the real signature.
    decltype(&curl_version) version = nullptr;
    ASSERT_TRUE(library->resolve("curl_version", version));
    EXPECT_EQ(std::string(version()).rfind("libcurl/", 0), 0u);

    decltype(&curl_version) absent = nullptr;
    auto missing = library->resolve("quorla_absent_function", absent);
    ASSERT_FALSE(missing);
    // A failed lookup leaves the caller's pointer null.
    EXPECT_EQ(absent, nullptr);
    EXPECT_EQ(missing.error().rfind("libcurl.so.4 has no function quorla_absent_function: ", 0), 0u) << missing.error();
    EXPECT_NE(missing.error().find("undefined symbol"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace quorla

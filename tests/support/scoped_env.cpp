/*
 * Swaps an environment variable for an object's lifetime; objects for the same name must end in
 * reverse order to restore it.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace quorla::testing {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
    else unsetenv(m_name.c_str());
}

}  // namespace quorla::testing

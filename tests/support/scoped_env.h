#pragma once
// Sets (or, with nullopt, unsets) an environment variable for the life of the object and puts
// back what was there.

#include <optional>
#include <string>

namespace quorla::testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace quorla::testing

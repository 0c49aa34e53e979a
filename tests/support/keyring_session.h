#pragma once
// A Secret Service of the test process's own: a session bus daemon on a socket in a private
// folder and gnome-keyring-daemon on that bus, its login keyring created and unlocked with a
// password and kept under a private XDG_DATA_HOME. The process's environment points at it, so
// libsecret in the test and any child started with the test's environment use it.
//
// Started once per process on first use (GIO keeps its session bus connection for the life of
// the process) and stopped when the process ends.

#include <filesystem>
#include <map>
#include <string>

#include "support/private_bus.h"

namespace quorla::testing {

class KeyringSession {
public:
    // The process's session, started on the first call.
    static const KeyringSession& shared();

    // Empty when the session runs; otherwise why it could not start.
    const std::string& error() const { return m_error; }
    const std::string& bus_address() const { return m_bus.address(); }
    // The folder that holds the keyring files (login.keyring).
    std::filesystem::path keyring_dir() const;
    // The variables a child process needs to reach this session.
    std::map<std::string, std::string> environment() const;

    // Locks the login keyring over the bus, as the desktop does when the screen locks. The
    // bus's services run without a display, so an unlock prompt is dismissed at once, as
    // when the user cancels it. Each returns empty on success, otherwise what went wrong.
    std::string lock() const;
    // Unlocks it with its password over the bus, as the user would answer the prompt.
    std::string unlock() const;
    // Starts a new gnome-keyring-daemon that replaces the running one (a restart of the
    // desktop's keyring service) and waits until it owns the service's name.
    std::string replace_daemon() const;
    // Stops the daemon as a hung one (SIGSTOP): it holds every call without an answer until
    // `resume` (SIGCONT). A test that freezes it resumes it before it ends, failed or not.
    std::string freeze() const;
    std::string resume() const;

    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

private:
    KeyringSession();

    PrivateBus m_bus{"keyring"};
    std::string m_error;
};

}  // namespace quorla::testing

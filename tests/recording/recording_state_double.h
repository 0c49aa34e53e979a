#pragma once
// The application's recording state as a capture sees it, kept in memory with the same rules
// (current meeting, pipelines, stop flag), and a record of what the capture did to it.
// Thread-safe: the recording thread changes it while the test reads.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recording/capture_context.h"

namespace quorla::recording::testing {

class RecordingStateDouble final : public RecordingStateAccess {
public:
    // Begins a recording of `id`, as start_recording does; returns its stop flag.
    std::shared_ptr<std::atomic<bool>> begin(const std::string& id) {
        std::lock_guard lock(m_mutex);
        m_current = id;
        m_pipelines.insert(id);
        m_busy.insert(id);
        m_stop_flag = std::make_shared<std::atomic<bool>>(false);
        return m_stop_flag;
    }
    // What the stop command does.
    void user_stop() {
        std::lock_guard lock(m_mutex);
        stop_locked();
    }

    bool set_active_device(std::string_view id, const Json& device) override {
        std::lock_guard lock(m_mutex);
        if (m_current != id) return false;
        m_active_device = device;
        return true;
    }
    void set_low_disk_warning(std::string_view id, bool warning) override {
        std::lock_guard lock(m_mutex);
        if (m_current == id) m_low_disk_history.push_back(warning);
    }
    Result<bool> request_stop_if_current(std::string_view id) override {
        std::lock_guard lock(m_mutex);
        if (m_current != id) return false;
        stop_locked();
        ++m_automatic_stops;
        return true;
    }
    void remove_pipeline(std::string_view id) override {
        std::lock_guard lock(m_mutex);
        m_pipelines.erase(std::string(id));
    }
    void finish_session(std::string_view id) override {
        std::lock_guard lock(m_mutex);
        m_pipelines.erase(std::string(id));
        m_busy.erase(std::string(id));
        if (m_current == id) m_current.reset();
        m_stop_flag.reset();
    }

    std::optional<std::string> current() const {
        std::lock_guard lock(m_mutex);
        return m_current;
    }
    bool in_pipeline(const std::string& id) const {
        std::lock_guard lock(m_mutex);
        return m_pipelines.contains(id);
    }
    bool busy(const std::string& id) const {
        std::lock_guard lock(m_mutex);
        return m_busy.contains(id);
    }
    std::optional<Json> active_device() const {
        std::lock_guard lock(m_mutex);
        return m_active_device;
    }
    std::vector<bool> low_disk_history() const {
        std::lock_guard lock(m_mutex);
        return m_low_disk_history;
    }
    int automatic_stops() const {
        std::lock_guard lock(m_mutex);
        return m_automatic_stops;
    }

private:
    void stop_locked() {
        m_current.reset();
        if (m_stop_flag) m_stop_flag->store(true, std::memory_order_release);
        m_stop_flag.reset();
        m_active_device.reset();
    }

    mutable std::mutex m_mutex;  // guards every field
    std::optional<std::string> m_current;
    std::set<std::string> m_pipelines;
    std::set<std::string> m_busy;
    std::shared_ptr<std::atomic<bool>> m_stop_flag;
    std::optional<Json> m_active_device;
    std::vector<bool> m_low_disk_history;
    int m_automatic_stops = 0;
};

}  // namespace quorla::recording::testing

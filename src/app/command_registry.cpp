/*
 * Stores commands in registration order and finds them by name through a map of pointers to the
 * stored objects.
 */
#include "app/command_registry.h"

#include <stdexcept>
#include <string>

namespace quorla::app {

void CommandRegistry::add(CommandSpec spec, CommandBody body) {
    if (m_by_name.contains(spec.name)) throw std::logic_error("command registered twice: " + std::string(spec.name));
    auto command = std::make_unique<Command>(Command{std::move(spec), std::move(body)});
    // The map points at the heap object, which stays put when the unique_ptr moves into the vector
    // and when the vector grows.
    m_by_name.emplace(command->spec.name, command.get());
    m_commands.push_back(std::move(command));
}

const Command* CommandRegistry::find(std::string_view name) const {
    auto it = m_by_name.find(name);
    return it == m_by_name.end() ? nullptr : it->second;
}

std::vector<std::string_view> CommandRegistry::names() const {
    std::vector<std::string_view> names;
    for (const auto& command : m_commands) names.push_back(command->spec.name);
    return names;
}

}  // namespace quorla::app

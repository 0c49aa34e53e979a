/*
 * Keeps the built spec in the FakeTray, while icons only refer back to it: set_label edits the
 * same menu that label reads. Building again replaces the spec for earlier icons too.
 */
#include "platform/fakes/fake_tray.h"

namespace quorla::platform {

class FakeTrayIcon final : public TrayIcon {
public:
    explicit FakeTrayIcon(FakeTray& tray) : m_tray(tray) {}

    Status set_label(std::string_view id, std::string_view label) override {
        if (m_tray.fail_set_label) return fail(*m_tray.fail_set_label);
        // The factory stores m_spec before it makes an icon, so it is present here.
        for (auto& entry : m_tray.m_spec->menu)
            if (entry.id == id) {
                entry.label = label;
                return {};
            }
        return fail("no menu item " + std::string(id));
    }
    bool is_shown() const override { return m_tray.shown; }

private:
    FakeTray& m_tray;
};

TrayFactory FakeTray::factory() {
    return [this](TraySpec spec) -> Result<std::unique_ptr<TrayIcon>> {
        // A refused build leaves an earlier spec in place.
        if (fail_create) return fail(*fail_create);
        m_spec = std::move(spec);
        return std::unique_ptr<TrayIcon>(std::make_unique<FakeTrayIcon>(*this));
    };
}

std::string FakeTray::label(std::string_view id) const {
    if (m_spec)
        for (const auto& entry : m_spec->menu)
            if (entry.id == id) return entry.label;
    return {};
}

void FakeTray::choose(std::string_view id) {
    // The id is not checked against the menu; on_menu receives unknown ones too.
    if (m_spec && m_spec->on_menu) m_spec->on_menu(id);
}

}  // namespace quorla::platform

/*
 * Builds the settings answer for the interface from the repository's follow-up configuration,
 * passing on a failed read.
 */
#include "follow_ups/work_settings.h"

#include "data/repository.h"

namespace quorla::follow_ups {

Result<Json> get_follow_up_settings(data::Repository& repository) {
    TRY_ASSIGN(data::WorkFollowUpConfig config, repository.work_follow_up_config());
    Json settings = Json::object();
    settings["enabled"] = config.enabled;
    // True once a slot is recorded, without checking that the secret store still holds its item.
    settings["configured"] = config.credential_slot.has_value();
    settings["last_delivery_status"] = config.last_delivery_status;
    Json answer = Json::object();
    answer["chatgpt_work"] = std::move(settings);
    return answer;
}

}  // namespace quorla::follow_ups

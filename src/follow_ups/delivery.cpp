#include "follow_ups/delivery.h"

#include "data/repository.h"
#include "follow_ups/publish.h"
#include "follow_ups/stored_connection.h"

namespace quorla::follow_ups {

Status deliver_pending(const DeliveryContext& context, const HttpClient& relay) {
    data::Repository& store = context.repository;
    // Idle passes cost one configuration read (relay off) or that and one queue query.
    TRY_ASSIGN(data::WorkFollowUpConfig config, store.work_follow_up_config());
    if (!config.enabled || !config.credential_slot) return {};
    TRY_ASSIGN(auto due, store.next_work_follow_up());
    if (!due) return {};

    // Read before the lock, so that a slow secret store holds up no command.
    const std::string slot = *config.credential_slot;
    Result<RelayConnection> connection = read_connection(context.secrets, context.data_dir, slot);

    std::lock_guard lock(context.follow_up_lock);
    TRY_ASSIGN(data::WorkFollowUpConfig current, store.work_follow_up_config());
    // The connection read above belongs to this configuration only.
    if (!current.enabled || current.credential_slot != slot) return {};
    TRY_ASSIGN(auto event, store.next_work_follow_up());
    if (!event) return {};

    Outcome outcome =
        connection ? publish(relay, *connection, *event) : Outcome{"connection_needed", kConnectionNeededDelayS};
    return store.finish_work_follow_up(event->event_id, outcome.status, outcome.retry_delay_s);
}

}  // namespace quorla::follow_ups

// Outcome drafts and their hand-off to mail and calendar applications. The store owns every
// rule of a draft (channel, title, size, date, recipient, revision); the commands here only
// compose and pass through.
#include <algorithm>
#include <chrono>

#include "app/app_state.h"
#include "app/commands/kept_write.h"
#include "app/commands/register_commands.h"
#include "app/app.h"
#include "data/meeting_gone.h"
#include "data/repository.h"
#include "outcomes/calendar_file.h"
#include "outcomes/mailto.h"
#include "outcomes/outcome_apps.h"

namespace quorla::app {

namespace {

Result<Json> get_outcomes(CommandContext& context) {
    TRY_ASSIGN(auto drafts, context.state->repository->outcomes());
    return Json(drafts);
}

// The record is parsed before the store is touched, so malformed input returns the parser's error
// and creates nothing. The answer is the draft as the store returned it, not the input echoed
// back.
Result<Json> create_outcome(CommandContext& context) {
    TRY_ASSIGN(auto input, context.args.read_record("input", data::new_outcome_from_json));
    TRY_ASSIGN(auto draft, context.state->repository->create_outcome(input));
    return Json(draft);
}

Result<Json> save_outcome(CommandContext& context) {
    TRY_ASSIGN(auto draft, context.args.read_record("draft", data::outcome_draft_from_json));
    // A save the store refuses as busy or full is kept and tried again (app/kept_edits.h).
    const std::int64_t revision = draft.revision;
    TRY_ASSIGN(Edit edit, edit_from_record({{"op", "outcome-draft"}, {"draft", Json(draft)}}));
    // The revision is the one the caller's draft carried, not one read afresh from the store. It
    // travels beside the record because edit_from_record leaves the version out.
    edit.version = {{"revision", revision}};
    return write_kept(context, std::move(edit));
}

// "Following up on {meeting}:\n\n{item}", then each field the item has, also when empty.
std::string follow_up_body(const data::Session& meeting, const data::ActionItem& item) {
    // For a meeting "Budget" and an item "Send quote" with no description, owner "Ana" and due
    // "Friday", the result is "Following up on Budget:\n\nSend quote\n\nOwner: Ana\nDue: Friday".
    std::string body = "Following up on " + meeting.title + ":\n\n" + item.title;
    if (item.description) body += "\n\n" + *item.description;
    if (item.assigned_to) body += "\n\nOwner: " + *item.assigned_to;
    // One newline, not two, so that the due date sits directly under the owner. Without an owner
    // it follows the description or the title on the next line, with no blank line between.
    if (item.due_date) body += "\nDue: " + *item.due_date;
    return body;
}

// Goes from the action to its meeting and composes the draft from both, then hands it to the same
// store call as create_outcome. The caller sends only the action's id and the channel; the texts
// come from the store.
Result<Json> draft_from_action(CommandContext& context) {
    data::Repository& store = *context.state->repository;
    const std::string& action_id = context.args.text("actionId");
    // Archived items count: a finished action can still deserve a follow-up.
    TRY_ASSIGN(auto items, store.get_action_items(std::nullopt, std::nullopt));
    // The iterator points into items, so that list must stay alive and unchanged until the request
    // below has copied the item's fields.
    const auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == action_id; });
    // This check has to come before the lookup of the meeting, which dereferences the iterator.
    if (item == items.end()) return fail("Action no longer exists");
    TRY_ASSIGN(auto meeting, store.get_session(item->session_id));
    if (!meeting) return data::meeting_gone();

    // The recipient starts empty, since an action item's owner is only put into the body as text.
    // The channel goes on exactly as sent, leaving the store to accept or refuse it.
    data::NewOutcome request{
        .session_id = meeting->id,
        .action_item_id = item->id,
        .channel = context.args.text("channel"),
        .recipient = "",
        .subject = item->title,
        .body = follow_up_body(*meeting, *item),
        .due_date = item->due_date,
        .idempotency_key = std::nullopt,
    };
    TRY_ASSIGN(auto draft, store.create_outcome(request));
    return Json(draft);
}

Result<Json> prepare_calendar(CommandContext& context) {
    TRY_ASSIGN(auto draft, context.args.read_record("draft", data::outcome_draft_from_json));
    // Builds the calendar text from the draft as sent, without looking up the stored one, and
    // returns it; no file is written here. The current time is passed in as an argument.
    TRY_ASSIGN(auto text, outcomes::calendar_file(draft, std::chrono::system_clock::now()));
    return Json(text);
}

// Stands in when the platform gave no launcher: nothing is installed, nothing opens.
class NoAppLauncher final : public platform::AppLauncher {
public:
    // With an empty list, get_outcome_apps offers no choices and set_outcome_app refuses every id.
    std::vector<platform::InstalledApp> handlers(platform::HandlerKind) override { return {}; }
    std::optional<platform::LaunchRefusal> open_uri(std::string_view, platform::HandlerKind,
                                                    std::optional<std::string_view> app_id,
                                                    platform::LaunchConfirmation) override {
        // A stored choice can still arrive here through open_for, even though this launcher lists
        // no applications, so a named one is refused at once.
        if (app_id) return platform::LaunchRefusal::UnknownApp;
        return std::nullopt;  // the dropped confirmation ends the wait as a failed launch
    }
};

platform::AppLauncher& launcher(CommandContext& context) {
    if (context.state->app_launcher) return *context.state->app_launcher;
    static NoAppLauncher none;
    return none;
}

// Pairs the stored choice with the installed handlers for each channel. The two are not compared
// here, so selected may name an application that is no longer in the list.
Result<Json> get_outcome_apps(CommandContext& context) {
    data::Repository& store = *context.state->repository;
    outcomes::OutcomeApps apps;
    TRY_ASSIGN(apps.email.selected, store.outcome_app(data::Channel::Email));
    apps.email.apps = launcher(context).handlers(platform::HandlerKind::MailLink);
    TRY_ASSIGN(apps.calendar.selected, store.outcome_app(data::Channel::Calendar));
    apps.calendar.apps = launcher(context).handlers(platform::HandlerKind::CalendarFile);
    return Json(apps);
}

Result<Json> set_outcome_app(CommandContext& context) {
    TRY_ASSIGN(const auto channel, data::channel_from_json(context.args.values().at("channel")));
    const auto app_id = context.args.optional_text("appId");
    // Only a named application is checked against the installed ones. A missing appId skips the
    // check and passes nullopt to the store, leaving the channel without a choice.
    if (app_id) {
        const auto apps = launcher(context).handlers(outcomes::handler_kind(channel));
        if (std::none_of(apps.begin(), apps.end(), [&](const auto& app) { return app.id == *app_id; }))
            return fail(outcomes::unavailable_app_message(channel));
    }
    TRY(context.state->repository->set_outcome_app(channel,
                                                   app_id ? std::optional<std::string_view>(*app_id) : std::nullopt));
    return nullptr;
}

// The choice is read from the store at each open, so a change made by set_outcome_app applies to
// the next one. Without a choice, nullopt is passed on and no particular application is asked for.
Status open_for(CommandContext& context, std::string_view uri, data::Channel channel) {
    TRY_ASSIGN(const auto choice, context.state->repository->outcome_app(channel));
    return outcomes::open_with_app(launcher(context), uri, channel,
                                   choice ? std::optional<std::string_view>(*choice) : std::nullopt,
                                   context.state->app_launch_wait);
}

Result<Json> open_outcome_email(CommandContext& context) {
    TRY_ASSIGN(auto draft, context.args.read_record("draft", data::outcome_draft_from_json));
    // The link is made from the draft as sent, so edits not yet saved are included. If it cannot
    // be built, the command returns the error before any application is launched.
    TRY_ASSIGN(const auto link, outcomes::mailto(draft));
    TRY(open_for(context, link, data::Channel::Email));
    return nullptr;
}

Result<Json> open_outcome_calendar(CommandContext& context) {
    const platform::Shell& shell = context.app.shell();
    // The path comes from the caller, so calendar_file_url is given the shell's own may_write_file
    // as the test for it. An error here returns before anything is opened.
    TRY_ASSIGN(const auto url, outcomes::calendar_file_url(context.args.text("path"), [&shell](std::string_view path) {
                   return shell.may_write_file(path);
               }));
    TRY(open_for(context, url, data::Channel::Calendar));
    return nullptr;
}

}  // namespace

// The argument names declared here are the keys the bodies above ask for, such as "input", "draft"
// and "actionId", so a rename has to be made in both places.
void register_outcome_commands(CommandRegistry& registry) {
    registry.add({"get_outcomes", RunOn::Runtime, Needs::AppState, {}}, get_outcomes);
    registry.add({"create_outcome",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"input", ArgType::Record, Presence::Required, "NewOutcome"}}},
                 create_outcome);
    registry.add({"save_outcome",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"draft", ArgType::Record, Presence::Required, "OutcomeDraft"}}},
                 save_outcome);
    registry.add({"draft_from_action",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"actionId", ArgType::Text}, {"channel", ArgType::Text}}},
                 draft_from_action);
    registry.add({"prepare_calendar",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"draft", ArgType::Record, Presence::Required, "OutcomeDraft"}}},
                 prepare_calendar);
    registry.add({"get_outcome_apps", RunOn::Runtime, Needs::AppState, {}}, get_outcome_apps);
    registry.add({"set_outcome_app",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"channel", ArgType::OutcomeChannel}, {"appId", ArgType::Text, Presence::Optional}}},
                 set_outcome_app);
    // The opens wait up to the launch limit for the system's confirmation. They wait on the
    // blocking pool: on a worker, two unconfirmed opens would hold every worker of a two-core
    // machine and stall every other command for that long.
    registry.add({"open_outcome_email",
                  RunOn::Blocking,
                  Needs::AppState,
                  {{"draft", ArgType::Record, Presence::Required, "OutcomeDraft"}}},
                 open_outcome_email);
    registry.add({"open_outcome_calendar", RunOn::Blocking, Needs::AppState, {{"path", ArgType::Text}}},
                 open_outcome_calendar);
}

}  // namespace quorla::app

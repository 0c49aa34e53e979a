/*
 * Carries a cloud summary from claiming the meeting to the stored record. `generate_cloud_summary`
 * wraps `run_cloud_summary`, turning exceptions into failed outcomes and queuing diagnostics. The
 * inner function prepares and authorizes the upload, reads the key, and has `summarize_parts` send
 * one request per planned chunk, rechecking key and review token before each. Answers stay in
 * memory until the last part has passed, then are joined and saved together with their action
 * items. Renaming the meeting and announcing completion come after the save.
 */
#include "cloud/run.h"

#include <ctime>
#include <exception>

#include "ai/chunked.h"
#include "core/guarded.h"
#include "data/citations.h"
#include "ai/summary.h"
#include "cloud/prepare.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/sentence.h"
#include "core/time.h"
#include "core/utf8.h"
#include "credentials/keyring_texts.h"
#include "data/repository.h"
#include "data/summary_expectation.h"
#include "platform/events.h"

namespace quorla::cloud {

namespace {

constexpr std::string_view kTitlePrefix = "Recording ";
// Counted in code points, not bytes, and applied before the date label is added. The longest new
// title is thus 80 + 3 for the separator + 16 for a label such as "2025-01-31 14:05", or 99
// characters.
constexpr std::size_t kMaxTitleCharacters = 80;

// An event that cannot be delivered is not the run's failure.
void emit(RunContext& context, const events::Event& event, const Json& payload) {
    run_guarded("Emitting " + std::string(event.name()), [&] { context.events.emit(event, payload); });
}

// `completed` counts finished parts, so the text names the one after it: with 3 parts, 0 gives
// "part 1 of 3" and 3 gives the validating stage. Between two parts the same payload goes out
// twice, once after the finished part and once before the next, so listeners must accept repeats.
void emit_progress(RunContext& context, std::string_view session_id, std::size_t completed, std::size_t total) {
    const std::string stage = completed == total ? "Validating full-meeting summary"
                                                 : "Summarizing meeting · part " + std::to_string(completed + 1) +
                                                       " of " + std::to_string(total);
    Json payload = Json::object();
    payload["sessionId"] = std::string(session_id);
    payload["stage"] = stage;
    payload["completed"] = completed;
    payload["total"] = total;
    emit(context, events::kSummaryProgress, payload);
}

// Returns one Markdown paragraph in italics: the underscore opened here is closed in the return
// statement, so additions belong between the two. Five passages in two parts read "all 5
// transcript passages processed in 2 parts." `removed` covers citations taken from action item
// descriptions as well as from the text.
std::string coverage_line(const ai::chunked::SummaryPlan& plan, std::size_t removed) {
    const std::size_t parts = plan.chunks.size();
    // "all 1 transcript passages" reads wrong: one passage is named in the singular.
    std::string line = plan.passage_count == 1 ? std::string("\n\n_Coverage: the 1 transcript passage processed in ")
                                               : "\n\n_Coverage: all " + std::to_string(plan.passage_count) +
                                                     " transcript passages processed in ";
    line += std::to_string(parts) + (parts == 1 ? " part." : " parts.");
    // The planner decides whether notes were cut; the figure is only written out here and has to
    // follow the planner's limit.
    if (plan.notes_limited) line += " Selected notes were limited to their first 8,000 characters.";
    if (removed == 1) {
        line += " 1 citation that did not match the transcript was removed.";
    } else if (removed > 1) {
        line += " " + std::to_string(removed) + " citations that did not match the transcript were removed.";
    }
    return line + " Reminder: a summary can omit details; use the citations to review the transcript._";
}

// Pairs `answers[k]` with `plan.chunks[k]`. That holds because `summarize_parts` adds exactly one
// answer per chunk, in order, or fails as a whole.
std::string joined_parts(const ai::chunked::SummaryPlan& plan, const std::vector<data::SummaryResult>& answers) {
    // A single part stands as it is, without a heading or a separator.
    if (answers.size() == 1) return answers.front().content;
    std::string text;
    const std::string total = std::to_string(answers.size());
    for (std::size_t k = 0; k < answers.size(); ++k) {
        if (k > 0) text += "\n\n---\n\n";
        const auto& chunk = plan.chunks[k];
        text += "## Part " + std::to_string(k + 1) + " of " + total + " · " + ai::chunked::clock_label(chunk.start_ms) +
                "–" + ai::chunked::clock_label(chunk.end_ms) + "\n\n" + answers[k].content;
    }
    return text;
}

bool is_calendar_date(const std::string& text) {
    std::tm parts{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d", &parts);
    // Null means the pattern did not match. Text left over is refused too, so "2025-03-01T10:00"
    // is no calendar date here.
    if (end == nullptr || *end != '\0') return false;
    // `strptime` takes a day up to 31 for any month, so the combination is checked here.
    // "2025-02-30" parses to year 125, month 1 and day 30, becomes 30 February 2025, and is not
    // `ok`.
    const std::chrono::year_month_day day{std::chrono::year(parts.tm_year + 1900),
                                          std::chrono::month(static_cast<unsigned>(parts.tm_mon + 1)),
                                          std::chrono::day(static_cast<unsigned>(parts.tm_mday))};
    return day.ok();
}

// The match is exact and case-sensitive; anything else, "High" or an empty text included, becomes
// medium.
data::ActionPriority priority_of(std::string_view text) {
    if (text == "high") return data::ActionPriority::High;
    if (text == "low") return data::ActionPriority::Low;
    return data::ActionPriority::Medium;
}

// The meeting's placeholder title gives way to the suggestion, after the save and only while
// the stored title is still the one this run read: a rename made meanwhile is the user's.
void rename_from_suggestion(RunContext& context, const PreparedSummary& prepared,
                            const std::optional<std::string>& suggested) {
    const std::string& title = prepared.session.title;
    if (!title.starts_with(kTitlePrefix)) return;
    const auto cleaned = sanitize_session_title(suggested);
    if (!cleaned) return;
    const std::string new_title = *cleaned + " - " + format_session_datetime_label(prepared.session.started_at);
    const std::string& id = prepared.session.id;
    auto renamed = context.repository.rename_session_if_titled(id, title, new_title);
    // The summary is already stored, so a failed rename is logged and not passed on. A result of
    // false leaves the title alone and logs nothing.
    if (!renamed) {
        log::warn("Failed to auto-rename session " + id + ": " + renamed.error());
    } else if (*renamed) {
        log::info("Auto-renamed session " + id + " to '" + new_title + "'");
    }
}

// What a complete pass over the chunks yields: cleaned answers in chunk order, and the number of
// citations removed from all of them.
struct Parts {
    std::vector<data::SummaryResult> answers;
    std::size_t removed = 0;
};

// The stop checks before every request and after the last answer.
Status still_current(RunContext& context, const PreparedSummary& prepared, std::uint64_t key_version, bool reviewed) {
    // `review_object` has no entry for the key, so a replaced or removed key is noticed by its
    // version here, not by the token.
    if (credentials::route_key_version(context.keys, prepared.route) != key_version)
        return fail(
            "The provider key changed or was removed. Remaining summary requests stopped; the previous summary was "
            "preserved.");
    return ensure_current(context.repository, prepared.session.id, prepared.preview.review_token, reviewed,
                          context.bases);
}

// All or nothing: the first failing part returns its error and the answers collected so far are
// dropped. With 3 chunks the currency check runs 4 times, before each request and once after the
// last.
Result<Parts> summarize_parts(RunContext& context, const PreparedSummary& prepared,
                              const credentials::VersionedKey& key, bool reviewed) {
    Parts parts;
    const auto& chunks = prepared.plan.chunks;
    const std::size_t n = chunks.size();
    const std::string of_n = " of " + std::to_string(n);
    for (std::size_t k = 0; k < n; ++k) {
        TRY(still_current(context, prepared, key.version, reviewed));
        emit_progress(context, prepared.session.id, k, n);
        const auto& chunk = chunks[k];
        const std::string part = "Summary part " + std::to_string(k + 1) + of_n;
        auto answer =
            ai::summary::generate_summary_for_route(key.key, chunk.input, prepared.session.started_at, prepared.route,
                                                    prepared.controls.max_completion_tokens, context.limits);
        if (!answer)
            return fail(part + " failed: " + as_sentence(answer.error()) +
                        " No partial summary was saved; earlier requests may have incurred charges. Retrying starts a "
                        "new run.");
        // Only passages sent with this chunk count as sources, so a citation of a passage from
        // another part is removed.
        auto cleaned = data::strip_invalid_citations(answer->content, chunk.source_ids);
        // One part without a valid citation ends the run, however good the others are. Citations
        // in action items do not help, as they are looked at later.
        if (cleaned.kept == 0) return fail(part + " had no valid transcript citations. No partial summary was saved.");
        answer->content = std::move(cleaned.text);
        parts.removed += cleaned.removed;
        // Descriptions are cleaned by the same rule and added to the same count, but unlike the
        // text they may end up with no citation.
        for (auto& item : answer->action_items) {
            if (!item.description) continue;
            auto description = data::strip_invalid_citations(*item.description, chunk.source_ids);
            item.description = std::move(description.text);
            parts.removed += description.removed;
        }
        parts.answers.push_back(std::move(*answer));
        emit_progress(context, prepared.session.id, k + 1, n);
    }
    // Catches a change made while the last request was under way, before its answer can lead to a
    // save.
    TRY(still_current(context, prepared, key.version, reviewed));
    return parts;
}

Result<credentials::VersionedKey> read_key(RunContext& context, const ai::AiRoute& route) {
    return guarded_result("Key read", credentials::text::kCouldNotAccess,
                          [&] { return credentials::read_route_key(context.keys, context.repository, route); });
}

}  // namespace

// The order matters: nothing is sent until the claim, the authorization, the key and a second
// check have all succeeded, and nothing is stored until every part has.
RunOutcome run_cloud_summary(RunContext& context, std::string_view session_id,
                             std::optional<std::string_view> review_token) {
    const bool reviewed = review_token.has_value();
    // Taken before anything is read and held as a local until the function returns, so it spans
    // the preparation, the requests and the save.
    TRY_ASSIGN(SummaryRun claim, context.runs.claim(session_id));
    // Applies only to runs the user reviewed; automatic ones skip it. `busy` may be unset, which
    // counts as not busy.
    if (reviewed && context.busy && context.busy(session_id))
        return fail("Wait for recording and transcription to finish before sending a summary.");
    TRY_ASSIGN(PreparedSummary prepared, prepare(context.repository, session_id, context.bases));
    TRY_ASSIGN(bool authorized, authorize(prepared, review_token));
    // Not an error but a success without a summary: an automatic run that is not allowed ends here
    // before the key is read or an event is sent.
    if (!authorized) return std::optional<data::AISummary>{};
    TRY_ASSIGN(credentials::VersionedKey key, read_key(context, prepared.route));
    // Repeated because the key read lies between the first preparation and this point. Standing
    // before the started event, it keeps a run that is already outdated from being announced.
    TRY(ensure_current(context.repository, session_id, prepared.preview.review_token, reviewed, context.bases));
    emit(context, events::kSummaryStarted, Json(std::string(session_id)));

    auto parts = summarize_parts(context, prepared, key, reviewed);
    if (!parts) return fail("AI summary failed: " + parts.error());
    std::string content = joined_parts(prepared.plan, parts->answers) + coverage_line(prepared.plan, parts->removed);
    const auto merged = ai::chunked::merge_actions(parts->answers);
    // Each part was checked against its own chunk; this checks the joined text, coverage line
    // included, against all final segments, exactly as it will be stored.
    TRY(data::validate_citations(content, prepared.segments));

    data::AISummary summary;
    summary.id = new_uuid_v4();
    summary.session_id = std::string(session_id);
    summary.content = std::move(content);
    summary.model_used = prepared.preview.model;
    summary.created_at = now_rfc3339();
    const auto items = extracted_action_items(merged, session_id, summary.created_at);
    // Names the summary this run set out to replace, as seen when it was prepared, or states that
    // there was none.
    const auto expectation = prepared.previous_summary
                                 ? data::SummaryExpectation::version(prepared.previous_summary->created_at)
                                 : data::SummaryExpectation::no_summary();
    if (auto saved = context.repository.save_summary_with_items_version(summary, items, expectation); !saved)
        return fail("Could not save summary and tasks: " + saved.error());
    // Each part may suggest a title; only the first part's is used.
    rename_from_suggestion(context, prepared, parts->answers.front().suggested_title);

    // The payload is filled before the summary is moved into the return value below.
    Json payload = Json::object();
    payload["sessionId"] = std::string(session_id);
    to_json(payload["summary"], summary);
    emit(context, events::kSummaryComplete, payload);
    return std::optional<data::AISummary>(std::move(summary));
}

// The entry point that keeps exceptions from the run away from its caller. The initial failure is
// only a placeholder: a run that returns overwrites it, and one that throws has it replaced with
// the reason.
RunOutcome generate_cloud_summary(RunContext& context, std::string_view session_id,
                                  std::optional<std::string_view> review_token) {
    RunOutcome outcome = fail("AI summary failed");
    if (const auto thrown = guarded([&] { outcome = run_cloud_summary(context, session_id, review_token); })) {
        log_thrown("Cloud summary", *thrown);
        outcome = fail("AI summary failed: " + thrown->reason());
    }
    // Three outcomes: an error, refusals such as a stale token included, is queued as failed; a
    // stored summary is queued as saved; an automatic run that was not allowed queues nothing.
    if (!outcome) {
        context.diagnostics.enqueue(DiagnosticsEvent::SummaryFailed);
    } else if (*outcome) {
        context.diagnostics.enqueue(DiagnosticsEvent::SummarySaved);
    }
    return outcome;
}

std::vector<data::ActionItem> extracted_action_items(const std::vector<data::ExtractedActionItem>& items,
                                                     std::string_view session_id, std::string_view created_at) {
    std::vector<data::ActionItem> out;
    for (const auto& item : items) {
        // A view into the item, hence the copy below. An item whose title is blank after trimming
        // is dropped.
        const std::string_view title = utf8::trim_lenient(item.title);
        if (title.empty()) continue;
        data::ActionItem action;
        action.id = new_uuid_v4();
        action.session_id = std::string(session_id);
        action.title = std::string(title);
        action.description = item.description;
        action.assigned_to = item.assigned_to;
        // An unusable date costs the item only its due date, not its place in the list.
        if (item.suggested_due_date && is_calendar_date(*item.suggested_due_date))
            action.due_date = item.suggested_due_date;
        action.priority = priority_of(item.priority);
        action.created_at = std::string(created_at);
        out.push_back(std::move(action));
    }
    return out;
}

// Runs of white space become single spaces, closing punctuation goes, and the length is cut last:
// "  Budget   review.:" becomes "Budget review". No result means the caller keeps the old title.
std::optional<std::string> sanitize_session_title(const std::optional<std::string>& title) {
    if (!title) return std::nullopt;
    std::string collapsed;
    for (std::string_view word : utf8::split_white_space(*title)) {
        if (!collapsed.empty()) collapsed += ' ';
        collapsed += word;
    }
    // The listed marks are single-byte ASCII, so removing one byte at a time cannot split a UTF-8
    // character.
    while (!collapsed.empty() && std::string_view(",.-:;_").find(collapsed.back()) != std::string_view::npos)
        collapsed.pop_back();
    if (collapsed.empty()) return std::nullopt;
    std::size_t at = 0;
    // `at` moves by whole code points, so the cut falls between characters: 100 ASCII letters are
    // cut at byte 80, 100 two-byte letters at byte 160.
    for (std::size_t count = 0; at < collapsed.size() && count < kMaxTitleCharacters; ++count)
        utf8::next_code_point_loose(collapsed, at);
    collapsed.resize(at);
    return collapsed;
}

// An instant that does not parse falls back to the current time, so a label always results. It is
// in local time: 23:30 UTC on 1 March reads 01:30 on 2 March where clocks are two hours ahead.
std::string format_session_datetime_label(std::string_view instant) {
    const SystemTime when = parse_rfc3339(instant).value_or(std::chrono::system_clock::now());
    return format_local(when, "%Y-%m-%d %H:%M");
}

}  // namespace quorla::cloud

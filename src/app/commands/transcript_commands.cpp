// Transcripts, live captions, speakers, versions and citations.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_transcript_commands(CommandRegistry& registry) {
    registry.add({"get_transcript", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("get_transcript"));
    registry.add({"copy_transcript", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("copy_transcript"));
    registry.add({"get_live_captions", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}, {"after", ArgType::Integer}}},
                 not_available_yet("get_live_captions"));
    registry.add({"rename_speaker", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}, {"speakerId", ArgType::Text}, {"name", ArgType::Text}}},
                 not_available_yet("rename_speaker"));
    registry.add({"edit_transcript_segment", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}, {"segmentId", ArgType::Text},
                   {"text", ArgType::Text}, {"revision", ArgType::Integer}}},
                 not_available_yet("edit_transcript_segment"));
    registry.add({"restore_transcript_version", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}, {"versionId", ArgType::Integer}}},
                 not_available_yet("restore_transcript_version"));
    registry.add({"get_transcript_versions", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("get_transcript_versions"));
    registry.add({"get_citation_source", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}, {"segmentId", ArgType::Text}}},
                 not_available_yet("get_citation_source"));
}

}  // namespace quorla::app

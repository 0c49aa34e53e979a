/*
 * Holds the user-facing sentences and log lines of the relay connection as compile-time constants.
 * Validation, the status check and the secret store operations each pick one by the step that
 * failed, so a sentence has to fit every branch that returns it. Those built with joined_text
 * insert platform_words::kKeyring between fixed parts, so the spaces around the inserted word
 * belong to the literals.
 */
#pragma once
// Every sentence the relay connection and its commands show, in one place. Those that name the
// place where secrets are kept take the word from the platform's table.

#include "core/platform_words.h"

namespace quorla::follow_ups::text {

// This and the next two follow the order of RelayConnection::validate: unparsable address, address
// with extra parts, then token.
inline constexpr const char* kEnterAddress = "Enter the HTTPS relay address.";
inline constexpr const char* kBaseAddressOnly = "Enter the relay’s HTTPS base address without a path or query.";
inline constexpr const char* kEnterToken = "Enter the publish token issued for this relay.";
inline constexpr const char* kCouldNotInitialize = "Could not initialize the Work relay connection.";
// No reply at all; a reply with an unexpected status gets kCouldNotVerify instead.
inline constexpr const char* kCouldNotReach = "Could not reach the Work relay. Check its address and try again.";
inline constexpr const char* kInvalidStatus = "The Work relay did not return a valid status.";
inline constexpr const char* kSubscribeFirst =
    "Subscribe a ChatGPT Work chat to Quorla events before turning on follow-ups.";
inline constexpr const char* kTokenRefused = "The Work relay did not accept the publish token.";
inline constexpr const char* kCouldNotVerify = "Could not verify the Work relay subscription. Try again after setup.";
// Returned both when there is no secret store and when reading it fails.
inline constexpr const char* kUnlockToRead =
    joined_text<"Unlock ", platform_words::kKeyring, " and allow Quorla to read the Work relay connection.">;
// Covers a missing item as well as one whose contents are not a stored form.
inline constexpr const char* kReconnect = "Reconnect the Work relay in Connections.";
// The fallback when the read throws; kCouldNotRemove and kCouldNotSave do the same for their
// operations.
inline constexpr const char* kCouldNotRead = "Could not read the Work relay connection.";
inline constexpr const char* kAllowRemove =
    joined_text<"Allow Quorla to remove the Work relay connection from ", platform_words::kKeyring, ".">;
inline constexpr const char* kCouldNotRemove = "Could not remove the Work relay connection.";
inline constexpr const char* kEnterBoth = "Enter both the relay address and publish token to connect.";
inline constexpr const char* kCouldNotPrepare = "Could not prepare the Work relay connection.";
inline constexpr const char* kUnlockToSave =
    joined_text<"Unlock ", platform_words::kKeyring, " and allow Quorla to save the Work relay connection.">;
inline constexpr const char* kCouldNotSave = "Could not save the Work relay connection.";
inline constexpr const char* kConnectFirst = "Connect the Work relay first.";

// Log lines (WARN, never with fields).
inline constexpr const char* kReplacedItemLeft =
    joined_text<"Could not remove a replaced Work relay credential from ", platform_words::kKeyring>;
inline constexpr const char* kDeliveryNotStarted = "Could not initialize Work follow-up delivery";
inline constexpr const char* kQueueFailed = "Could not read or update the Work follow-up queue";

}  // namespace quorla::follow_ups::text

#pragma once
// send-message, get-messages and confirm-message: the users' internal
// messages, kept in each recipient's message cache and in the main
// database. get-messages may wait for a message in 500 ms steps (a long
// poll) until one arrives, the client goes, the instance stops or the
// user's waits are told to end.
namespace vantorel {

class ActionRegistry;

// Registers the three actions; they reach the users and the web server
// through the dispatcher's host.
[[nodiscard]] bool RegisterMessageActions(ActionRegistry& registry);

}  // namespace vantorel

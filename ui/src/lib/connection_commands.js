// The commands only the Connections screen sends: the follow-up relay, the assistant
// preferences and the desktop set-up. They sit apart from client.js so that they load with that
// screen instead of with the first one; same form: argument keys as the core reads them, the
// answer unchanged, failures left to the caller.
import { invoke } from "./shell.js";

export const getFollowUpSettings = () => invoke("get_follow_up_settings");
export const saveChatgptWorkFollowUps = (enabled, relayUrl = null, publishToken = null) =>
  invoke("save_chatgpt_work_follow_ups", { enabled, relayUrl, publishToken });
export const forgetChatgptWorkFollowUps = () => invoke("forget_chatgpt_work_follow_ups");
export const saveAssistantSettings = (preferences) => invoke("save_assistant_settings", { preferences });
export const getAssistantSetup = (client) => invoke("get_assistant_setup", { client });
export const installAssistantSetup = (client, revision) => invoke("install_assistant_setup", { client, revision });
export const checkAssistantConnection = () => invoke("check_assistant_connection");

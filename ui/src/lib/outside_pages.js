// Web pages outside Quorla that the interface opens in the default browser. They are ours to
// choose: each is the page that is true for this desktop.
export const outsidePages = Object.freeze({
  // Where to get the ChatGPT account's command-line tool (Codex runs on this desktop).
  chatgptDownload: "https://developers.openai.com/codex/cli",
  claudeCodeQuickStart: "https://docs.claude.com/en/docs/claude-code/quickstart",
  // Local MCP servers in each desktop assistant's own documentation.
  claudeLocalMcpHelp: "https://modelcontextprotocol.io/docs/develop/connect-local-servers",
  chatgptMcpHelp: "https://developers.openai.com/codex/mcp",
  chatgptStart: "https://chatgpt.com/",
  chatgptPlugins: "https://chatgpt.com/#settings/Connectors",
  // The AI connection form: claiming ChatGPT API credits, and Anthropic's rules on credential use.
  chatgptApiCredits: "https://help.openai.com/en/?q=ChatGPT%20API%20credits",
  anthropicCredentialPolicy: "https://docs.anthropic.com/en/docs/claude-code/legal-and-compliance",
});

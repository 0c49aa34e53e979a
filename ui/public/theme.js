// Sets the theme before anything is drawn, so the page never flashes the wrong colours.
try {
  var choice = localStorage.getItem("velmo-quint.theme");
  if (choice !== "light" && choice !== "dark")
    choice = matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  document.documentElement.setAttribute("data-theme", choice);
} catch (e) {
  // No storage: the style sheet follows the system until the page starts.
}

// First, so that the start-up questions go out before the interface's code is evaluated.
import "./lib/early_start.js";
import { mount } from "svelte";
import App from "./App.svelte";
import "./styles/global.css";
import "./styles/components.css";
import { settleInterfaceFont } from "./lib/ui_font.js";

settleInterfaceFont(document);

mount(App, { target: document.getElementById("app") });

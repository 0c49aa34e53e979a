// The part of Settings a link elsewhere asked to show ("speaker-models"); Settings takes it
// once, when it has loaded.
let target = "";

export const settingsTarget = {
  set(name) {
    target = name;
  },
  take() {
    const taken = target;
    target = "";
    return taken;
  },
};

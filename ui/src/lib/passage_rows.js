// The rows of a transcript list as plain elements: a row is made from one template and changed
// only where its passage changed, so thousands of rows cost little more to show than their
// text. Rows stand in blocks of BLOCK_ROWS (row_slices.js), in the order of the passages.
//
// A row starts plain: its first line is one text ("0:04 Speaker 1") and its passage's text
// stands under it. The rows of a block get their controls (the time, the speaker button, the
// Draft tag and the Edit button) once the block is reached: when it comes near the visible
// part of its list, when the keyboard focus is in it or next to it, or when its row is
// highlighted. The first and the last block have theirs from the start, so that Tab into the
// list from either side lands on a passage's control. Every row keeps its time, speaker and
// text in the page for find and assistive technology; both forms of a row are of one height,
// so a block that gets its controls moves nothing.
import { formatStartTime, speakerLabel } from "./meeting_text.js";
import { BLOCK_ROWS, blockOf, ROW_HEIGHT_ESTIMATE_PX, scrollingAncestor } from "./row_slices.js";

export const SPEAKER_TIP = "Speaker labels are estimates. Select to name this speaker within the meeting.";

// Blocks this far (a share of the visible part's height) above or below the visible part count
// as reached, so that scrolling finds their controls in place.
const REACH_MARGIN = "100% 0px";

let rowTemplate = null;
function template() {
  if (rowTemplate) return rowTemplate;
  rowTemplate = document.createElement("div");
  rowTemplate.className = "segment";
  rowTemplate.tabIndex = -1;
  rowTemplate.append(document.createTextNode(""));
  const text = document.createElement("p");
  text.className = "segment-text";
  rowTemplate.append(text);
  return rowTemplate;
}

// The time and the speaker button, which take the place of a plain row's first line.
let controlsTemplate = null;
function controls() {
  if (!controlsTemplate) {
    const holder = document.createElement("template");
    holder.innerHTML = '<span class="segment-time"></span><button type="button" class="segment-speaker"></button>';
    holder.content.querySelector(".segment-speaker").title = SPEAKER_TIP;
    controlsTemplate = holder.content;
  }
  return controlsTemplate.cloneNode(true);
}

// What a row shows of its passage; a row is changed only where these differ.
const shownOf = (segment, editable) => ({
  time: formatStartTime(segment.start_ms),
  speaker: speakerLabel(segment),
  canName: editable && Boolean(segment.speaker_id),
  draft: !segment.is_final,
  editable,
  text: segment.text,
});

const firstLine = (shown) => `${shown.time} ${shown.speaker}${shown.draft ? " Draft" : ""}`;

function updateControls(row, was, next) {
  const [time, speaker] = row.children;
  if (was.time !== next.time) time.textContent = next.time;
  if (was.speaker !== next.speaker) speaker.textContent = next.speaker;
  if (was.canName !== next.canName) speaker.disabled = !next.canName;
  if (was.draft !== next.draft) {
    if (next.draft) {
      const tag = document.createElement("span");
      tag.className = "tag";
      tag.textContent = "Draft";
      speaker.after(tag);
    } else if (was.draft) row.querySelector(".tag").remove();
  }
  if (was.editable !== next.editable) {
    if (next.editable) {
      const edit = document.createElement("button");
      edit.type = "button";
      edit.className = "segment-edit";
      edit.textContent = "Edit";
      (row.querySelector(".tag") ?? speaker).after(edit);
    } else if (was.editable) row.querySelector(".segment-edit").remove();
  }
  if (next.editable && (was.time !== next.time || was.editable !== next.editable))
    row.querySelector(".segment-edit").setAttribute("aria-label", `Edit passage at ${next.time}`);
}

// Whether `text` holds white space that normal text would show otherwise: a run of spaces, a
// space at either end, a tab, a line break or another kind of space. Only such text is laid out
// with its spaces kept, which costs the browser several times as much as normal text.
const keepsSpaces = (text) => /[^\S ]|  |^ | $/.test(text);

function update(row, segment, editable) {
  const next = shownOf(segment, editable);
  const was = row.shown ?? {};
  if (row.hasControls) updateControls(row, was, next);
  else if (firstLine(was) !== firstLine(next)) row.firstChild.data = firstLine(next);
  if (was.text !== next.text) {
    row.lastChild.textContent = next.text;
    row.lastChild.classList.toggle("keep-spaces", keepsSpaces(next.text));
  }
  row.shown = next;
}

// Puts the controls in place of a plain row's first line; they show the passage at the next
// update.
function addControls(row) {
  row.firstChild.replaceWith(controls());
  row.hasControls = true;
  row.shown = { text: row.shown?.text };
}

// The height a block's rows are counted as while the block is not laid out (once it has been,
// the browser keeps its real one).
const blockHeight = (block) => `auto ${block.children.length * ROW_HEIGHT_ESTIMATE_PX}px`;

// The rows of one list element. `show` makes it hold the first `count` of `segments`.
export class PassageRows {
  #list;
  #rows = new Map();
  #shown = [];
  #segments = null;
  #editable = null;
  #highlighted = null;
  // The blocks whose rows have their controls, by index.
  #reached = new Set([0]);
  // Reaches each block that comes near the visible part of the list.
  #watcher = null;

  #onFocusIn = (event) => this.#reachAround(event.target.closest?.(".segment"));

  constructor(list) {
    this.#list = list;
    list.addEventListener("focusin", this.#onFocusIn);
    if (typeof IntersectionObserver !== "function") return;
    this.#watcher = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) if (entry.isIntersecting) this.#reach(this.#indexOf(entry.target));
      },
      { root: scrollingAncestor(list), rootMargin: REACH_MARGIN },
    );
  }

  // Lets go of the rows and the passages they show, so that a list left behind holds none of them.
  destroy() {
    this.#watcher?.disconnect();
    this.#watcher = null;
    this.#list.removeEventListener("focusin", this.#onFocusIn);
    for (const row of this.#rows.values()) row.segment = null;
    this.#rows.clear();
    this.#shown = [];
    this.#segments = null;
    this.#highlighted = null;
  }

  // The row element of a passage shown, or undefined.
  row(id) {
    return this.#rows.get(id);
  }

  // The passage a row element shows.
  passageOf(row) {
    return row.segment ?? null;
  }

  show(segments, count, editable) {
    if (segments.length > 0) this.#reached.add(blockOf(segments.length - 1));
    // Further rows of the same passages are only added; anything else is checked row by row.
    const from = segments === this.#segments && editable === this.#editable ? this.#shown.length : 0;
    const keep = new Set();
    const shown = this.#shown.slice(0, from);
    for (let i = from; i < count; i += 1) {
      const segment = segments[i];
      let row = this.#rows.get(segment.id);
      if (!row) {
        row = template().cloneNode(true);
        row.id = `segment-${segment.id}`;
        this.#rows.set(segment.id, row);
      }
      if (!row.hasControls && this.#reached.has(blockOf(i))) addControls(row);
      row.segment = segment;
      update(row, segment, editable);
      keep.add(segment.id);
      shown.push(segment);
      this.#place(row, i);
    }
    if (from === 0) {
      for (const [id, row] of this.#rows) {
        if (keep.has(id)) continue;
        row.remove();
        this.#rows.delete(id);
      }
      const blocks = Math.ceil(count / BLOCK_ROWS);
      while (this.#list.children.length > blocks) {
        this.#reached.delete(this.#list.children.length - 1);
        this.#watcher?.unobserve(this.#list.lastChild);
        this.#list.lastChild.remove();
      }
      this.#reached.add(0);
    }
    const blocks = this.#list.children;
    for (let b = Math.floor(from / BLOCK_ROWS); b < blocks.length; b += 1) blocks[b].style.containIntrinsicSize = blockHeight(blocks[b]);
    this.#shown = shown;
    this.#segments = segments;
    this.#editable = editable;
  }

  // Marks the row of `id` (none when empty or not shown) as the highlighted one.
  highlight(id) {
    const row = id ? this.#rows.get(id) : undefined;
    if (row === this.#highlighted) return;
    this.#highlighted?.classList.remove("highlighted");
    row?.classList.add("highlighted");
    this.#highlighted = row ?? null;
    this.#reachAround(row);
  }

  #indexOf(block) {
    return Array.prototype.indexOf.call(this.#list.children, block);
  }

  // Gives the rows of block `b` their controls.
  #reach(b) {
    if (b < 0 || this.#reached.has(b)) return;
    this.#reached.add(b);
    const block = this.#list.children[b];
    if (!block) return;
    for (const row of block.children) {
      if (row.hasControls) continue;
      addControls(row);
      update(row, row.segment, this.#editable);
    }
  }

  // The block of `row` and its neighbours: Tab from any control of the block finds the next
  // passage's control in place.
  #reachAround(row) {
    const block = row?.parentElement;
    if (!block || block.parentElement !== this.#list) return;
    const b = this.#indexOf(block);
    for (const near of [b - 1, b, b + 1]) this.#reach(near);
  }

  #place(row, index) {
    const blocks = this.#list.children;
    const b = Math.floor(index / BLOCK_ROWS);
    while (blocks.length <= b) {
      const block = document.createElement("div");
      block.className = "segment-block";
      this.#list.append(block);
      this.#watcher?.observe(block);
    }
    const block = blocks[b];
    const before = block.children[index % BLOCK_ROWS];
    if (before === row) return;
    block.insertBefore(row, before ?? null);
  }
}

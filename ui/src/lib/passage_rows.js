// The rows of a transcript list as plain elements: a row is made from one template and changed
// only where its passage changed, so thousands of rows cost little more to show than their
// text. Rows stand in blocks of BLOCK_ROWS (row_slices.js), in the order of the passages.
//
// A row starts plain: its first line is one text ("0:04 Speaker 1") and its passage's text
// stands under it. The rows of a block get their controls (the time, the speaker button, the
// Draft tag and the Edit button) once the block is reached: when it comes near the visible
// part of its list, when the keyboard focus is in it or next to it, or when its row is
// highlighted. The first and the last block have theirs from the start, so that Tab into the
// list from either side lands on a passage's control. A block that goes far from the visible
// part again gives its controls back (unless the keyboard focus, the highlight or an open form
// is in or beside it): the controls cost the browser several times what a plain row does, and
// one scroll to the end of a long transcript would otherwise leave every row with them. Every
// row keeps its time, speaker and text in the page for find and assistive technology; both
// forms of a row are of one height, so a block that gets or gives back its controls moves
// nothing.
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
  const text = document.createElement("p");
  text.className = "segment-text";
  rowTemplate.append(text);
  return rowTemplate;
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

const ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };
const escaped = (text) => String(text).replace(/[&<>"]/g, (c) => ENTITIES[c]);

// The time, the speaker button, the Draft tag and the Edit button of `shown`, as markup.
const controlsMarkup = (shown) =>
  `<span class="segment-time">${escaped(shown.time)}</span>` +
  `<button type="button" class="segment-speaker" title="${escaped(SPEAKER_TIP)}"${shown.canName ? "" : " disabled"}>${escaped(shown.speaker)}</button>` +
  (shown.draft ? '<span class="tag">Draft</span>' : "") +
  (shown.editable
    ? `<button type="button" class="segment-edit" aria-label="Edit passage at ${escaped(shown.time)}">Edit</button>`
    : "");

// The first line of a row (its plain text or its controls) is replaced through markup and a
// range, so that no script object is made for its nodes: a node without one is freed as soon as
// it leaves the page, while one with one waits for the collector, which may not run for long.
let firstLineRange = null;
function clearFirstLine(row, text) {
  if (text.previousSibling === null) return;
  firstLineRange ??= document.createRange();
  firstLineRange.setStart(row, 0);
  firstLineRange.setEndBefore(text);
  firstLineRange.deleteContents();
  // A range left on a row would keep it, and the list it was in, alive.
  firstLineRange.setStart(document, 0);
  firstLineRange.collapse(true);
}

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

// Shows `segment` in `row`: with its controls when `controls` says so, else as plain text.
// Controls already in place are changed only where the passage changed, so that the keyboard
// focus on one of them stays.
function update(row, segment, editable, controls = row.hasControls) {
  const next = shownOf(segment, editable);
  const was = row.shown;
  const text = row.lastChild;
  if (controls && row.hasControls) updateControls(row, was, next);
  else if (controls) {
    clearFirstLine(row, text);
    text.insertAdjacentHTML("beforebegin", controlsMarkup(next));
  } else if (!was || row.hasControls || firstLine(was) !== firstLine(next)) {
    clearFirstLine(row, text);
    text.insertAdjacentText("beforebegin", firstLine(next));
  }
  row.hasControls = controls;
  if (was?.text !== next.text) {
    text.textContent = next.text;
    // Set as the class attribute: a class list would be one more object kept for each row.
    const keep = keepsSpaces(next.text);
    if (keep || was?.keepSpaces) text.className = keep ? "segment-text keep-spaces" : "segment-text";
    next.keepSpaces = keep;
  } else next.keepSpaces = was?.keepSpaces;
  row.shown = next;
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
  // The blocks whose rows have their controls, by index; the first and the last keep theirs.
  #reached = new Set([0]);
  #lastBlock = 0;
  // Reaches each block that comes near the visible part of the list.
  #watcher = null;

  #onFocusIn = (event) => this.#reachAround(event.target.closest?.(".segment"));

  constructor(list) {
    this.#list = list;
    list.addEventListener("focusin", this.#onFocusIn);
    if (typeof IntersectionObserver !== "function") return;
    this.#watcher = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const b = this.#indexOf(entry.target);
          if (entry.isIntersecting) this.#reach(b);
          else this.#release(b);
        }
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
    this.#lastBlock = segments.length > 0 ? blockOf(segments.length - 1) : 0;
    this.#reached.add(this.#lastBlock);
    // Further rows of the same passages are only added; anything else is checked row by row.
    const from = segments === this.#segments && editable === this.#editable ? this.#shown.length : 0;
    // Only a list shown afresh can hold rows to take away.
    const keep = from === 0 ? new Set() : null;
    const shown = this.#shown.slice(0, from);
    for (let i = from; i < count; i += 1) {
      const segment = segments[i];
      let row = this.#rows.get(segment.id);
      if (!row) {
        row = template().cloneNode(true);
        row.id = `segment-${segment.id}`;
        this.#rows.set(segment.id, row);
      }
      row.segment = segment;
      update(row, segment, editable, row.hasControls || this.#reached.has(blockOf(i)));
      keep?.add(segment.id);
      shown.push(segment);
      // Further rows are new, each after the last one placed.
      if (keep) this.#place(row, i);
      else this.#append(row, i);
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
    for (const row of block.children) if (!row.hasControls) update(row, row.segment, this.#editable, true);
  }

  // Gives back the controls of block `b`, away from the visible part, unless it is the first or
  // the last, holds the highlight or an open form, or is beside the keyboard focus: the focus
  // and the forms stay where they are, and Tab from the focus finds its neighbours in place.
  #release(b) {
    if (b <= 0 || b === this.#lastBlock || !this.#reached.has(b)) return;
    const block = this.#list.children[b];
    if (!block || block.querySelector(".highlighted, .editing, .segment-form")) return;
    const focused = document.activeElement?.closest?.(".segment-block");
    if (focused?.parentElement === this.#list && Math.abs(this.#indexOf(focused) - b) <= 1) return;
    this.#reached.delete(b);
    for (const row of block.children) if (row.hasControls) update(row, row.segment, this.#editable, false);
  }

  // The block of `row` and its neighbours: Tab from any control of the block finds the next
  // passage's control in place.
  #reachAround(row) {
    const block = row?.parentElement;
    if (!block || block.parentElement !== this.#list) return;
    const b = this.#indexOf(block);
    for (const near of [b - 1, b, b + 1]) this.#reach(near);
  }

  #append(row, index) {
    const blocks = this.#list.children;
    if (index % BLOCK_ROWS === 0 || blocks.length === 0) this.#place(row, index);
    else this.#list.lastChild.append(row);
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

// The rows of a transcript list as plain elements: a row is made from one template and changed
// only where its passage changed, so thousands of rows cost little more to show than their
// text. Rows stand in blocks of BLOCK_ROWS (row_slices.js), in the order of the passages.
import { formatStartTime, speakerLabel } from "./meeting_text.js";
import { BLOCK_ROWS, ROW_HEIGHT_ESTIMATE_PX } from "./row_slices.js";

export const SPEAKER_TIP = "Speaker labels are estimates. Select to name this speaker within the meeting.";

let rowTemplate = null;
function template() {
  if (rowTemplate) return rowTemplate;
  rowTemplate = document.createElement("div");
  rowTemplate.className = "segment";
  rowTemplate.tabIndex = -1;
  // The time, speaker, draft tag and Edit button stand on the row's first line, the text under
  // them (the row wraps its children, global.css).
  rowTemplate.innerHTML =
    '<span class="segment-time"></span><button type="button" class="segment-speaker"></button>' +
    '<p class="segment-text"></p>';
  rowTemplate.querySelector(".segment-speaker").title = SPEAKER_TIP;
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

function update(row, segment, editable) {
  const next = shownOf(segment, editable);
  const was = row.shown ?? {};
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
  if (was.text !== next.text) row.lastChild.textContent = next.text;
  row.shown = next;
}

// The height a block's rows are counted as while the block is not laid out (once it has been,
// the browser keeps its real one).
const blockHeight = (block) => `auto ${block.children.length * ROW_HEIGHT_ESTIMATE_PX}px`;

function newBlock() {
  const block = document.createElement("div");
  block.className = "segment-block";
  return block;
}

// The rows of one list element. `show` makes it hold the first `count` of `segments`.
export class PassageRows {
  #list;
  #rows = new Map();
  #shown = [];
  #segments = null;
  #editable = null;
  #highlighted = null;

  constructor(list) {
    this.#list = list;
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
      while (this.#list.children.length > blocks) this.#list.lastChild.remove();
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
  }

  #place(row, index) {
    const blocks = this.#list.children;
    const b = Math.floor(index / BLOCK_ROWS);
    while (blocks.length <= b) this.#list.append(newBlock());
    const block = blocks[b];
    const before = block.children[index % BLOCK_ROWS];
    if (before === row) return;
    block.insertBefore(row, before ?? null);
  }
}

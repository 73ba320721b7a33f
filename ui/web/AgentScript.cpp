/*
 * Supplies the two JavaScript sources that tie a web page to the C++ side, each kept as a raw
 * string literal and handed out as a QString. The agent turns the main document and the frames it
 * can read into one JSON snapshot, then sends DOM events with the control's state over the bridge
 * and applies the command batches that come back. The setter hooks raise an 'ulvek-set' event when
 * a page script assigns a control property, and the agent turns that into 'input' messages. Both
 * directions address an element by its document and element index in the last snapshot, so those
 * numbers hold only until the next one.
 */
#include "ui/web/AgentScript.h"

#include <QFile>

namespace uiweb {

namespace {

// Runs in the application world of every frame; only the main frame talks to
// the bridge, and it reads its same-origin frames itself. Messages follow
// docs/page-model.md ("The feeder protocol"). Commands arrive as JSON data
// and are applied as data: no text of a page or a command is ever run.
const char* const kAgent = R"JS(
(function () {
  'use strict';
  if (window.top !== window || window.__ulvekAgent) return;
  window.__ulvekAgent = true;
  const MAX_DEPTH = 8;
  const KNOWN = ['button','checkbox','color','date','datetime-local','email','file','hidden','image',
    'month','number','password','radio','range','reset','search','submit','tel','text','time','url','week'];
  let bridge = null;
  let generation = 0;
  let docs = [];        // model documents in frame-walk order: {doc, elements: [Element]}
  let pending = [];     // messages before the channel is up

  function send(obj) {
    const text = JSON.stringify(obj);
    if (bridge) bridge.post(text); else pending.push(text);
  }

  function styleColour(style) {
    if (!style) return '';
    for (const decl of style.split(';')) {
      const colon = decl.indexOf(':');
      if (colon < 0 || decl.slice(0, colon).trim().toLowerCase() !== 'color') continue;
      const v = decl.slice(colon + 1).trim().toLowerCase();
      if (v.startsWith('#') && v.length === 4)
        return '#' + v[1] + v[1] + v[2] + v[2] + v[3] + v[3];
      if (v.startsWith('rgb(') && v.endsWith(')')) {
        const parts = v.slice(4, -1).split(',');
        if (parts.length === 3) {
          let hex = '#';
          for (const p of parts) {
            const t = p.trim();
            if (!/^[+-]?\d+$/.test(t)) return v;
            const c = parseInt(t, 10);
            if (c < 0 || c > 255) return v;
            hex += (c < 16 ? '0' : '') + c.toString(16);
          }
          return hex;
        }
      }
      return v;
    }
    return '';
  }

  // The text below a node with <br> as a line break, without scripts and styles.
  function textBelow(root) {
    let out = '';
    const stack = [root];
    while (stack.length) {
      const n = stack.pop();
      if (n.nodeType === 3 || n.nodeType === 4) { out += n.data; continue; }
      if (n.nodeType !== 1) continue;
      const tag = n.localName;
      if (n !== root && (tag === 'script' || tag === 'style')) continue;
      if (tag === 'br') { out += '\n'; continue; }
      for (let i = n.childNodes.length - 1; i >= 0; --i) stack.push(n.childNodes[i]);
    }
    return out;
  }

  function collapsed(s) {
    return s.replace(/[\t\n\f\r ]+/g, ' ').replace(/^ | $/g, '');
  }

  function describe(doc) {
    const all = Array.prototype.slice.call(doc.getElementsByTagName('*'));
    const index = new Map();
    all.forEach((e, i) => index.set(e, i));
    const elements = all.map((e) => {
      const tag = e.localName;
      const o = { tag: tag };
      const name = e.getAttribute('name');
      if (name !== null) o.name = name;
      const id = e.getAttribute('id');
      if (id !== null) o.id = id;
      let p = e.parentElement;
      if (p && index.has(p)) o.parent = index.get(p);
      for (let f = e.parentElement; f; f = f.parentElement) {
        if (f.localName === 'form') { o.form = index.get(f); break; }
      }
      const style = e.getAttribute('style');
      if (style !== null) { const c = styleColour(style); if (c) o.color = c; }
      if (tag === 'input') {
        const t = (e.getAttribute('type') || '').trim().toLowerCase();
        o.type = KNOWN.includes(t) ? t : 'text';
        if (o.type === 'checkbox' || o.type === 'radio') {
          o.value = e.value;
          o.checked = e.checked;
        } else {
          o.value = e.value;
        }
        if (o.type === 'image' && e.hasAttribute('src')) o.src = e.src;
      } else if (tag === 'img') {
        if (e.hasAttribute('src')) o.src = e.src;
      } else if (tag === 'title' || tag === 'pre') {
        o.text = textBelow(e);
      } else if (tag === 'select') {
        o.options = Array.prototype.map.call(e.options, (op) => ({
          value: op.hasAttribute('value') ? op.getAttribute('value') : collapsed(textBelow(op)),
          text: collapsed(textBelow(op)) }));
        o.selected = e.selectedIndex;
      }
      return o;
    });
    return { all: all, elements: elements };
  }

  // The page tree of a document and the model's documents in walk order.
  function tree(doc, depth, walk) {
    const d = describe(doc);
    const node = { address: doc.URL, elements: d.elements, frames: [] };
    let hasBody = false;
    for (const e of d.all) {
      if (e.localName === 'body') hasBody = true;
      if (e.localName !== 'frame' && e.localName !== 'iframe') continue;
      let sub = null;
      try { sub = e.contentDocument; } catch (x) { sub = null; }
      if (!sub || depth + 1 >= MAX_DEPTH) { node.frames.push({ missing: true }); continue; }
      node.frames.push(tree(sub, depth + 1, walk));
    }
    if (node.frames.length === 0 || hasBody) walk.push({ doc: doc, all: d.all });
    return node;
  }

  function snapshot() {
    const walk = [];
    const page = tree(document, 0, walk);
    docs = walk;
    listenAll();
    send({ message: 'snapshot', page: page });
  }

  function where(target) {
    for (let d = 0; d < docs.length; ++d) {
      if (docs[d].doc === target.ownerDocument) {
        const i = docs[d].all.indexOf(target);
        return { document: d, element: i < 0 ? null : i };
      }
    }
    return null;
  }

  function stateOf(e) {
    const s = {};
    if (!e || !e.localName) return s;
    if (e.localName === 'input') {
      s.value = e.value;
      if (e.type === 'checkbox' || e.type === 'radio') s.checked = e.checked;
    } else if (e.localName === 'select') {
      s.selected = e.selectedIndex;
    } else if (e.localName === 'textarea') {
      s.value = e.value;
    }
    return s;
  }

  const KINDS = { click: 'click', dblclick: 'dblclick', keydown: 'keydown', keypress: 'keypress',
    keyup: 'keyup', mousedown: 'mousedown', mouseup: 'mouseup', change: 'change', select: 'select',
    focusin: 'focus', focusout: 'blur', input: 'input' };

  function onEvent(ev) {
    const target = ev.target && ev.target.nodeType === 1 ? ev.target : null;
    if (!target) return;
    const at = where(target);
    if (!at) return;
    const kind = KINDS[ev.type];
    if (ev.type === 'keydown' && (ev.keyCode === 13 || ev.keyCode === 27)) {
      // The page commits on Enter and restores on Esc; a form is never submitted.
      const tag = target.localName;
      if (tag === 'input' || tag === 'select') ev.preventDefault();
    }
    const msg = { message: 'event', generation: generation, document: at.document, element: at.element,
      kind: kind, state: stateOf(target) };
    if (ev.type.startsWith('key')) msg.key = ev.keyCode;
    send(msg);
  }

  // A page script set a control's state (the setter hooks): the state of
  // the control, and of a radio's whole group, whose other members changed
  // with it, goes to the model as kind 'input', which only updates state.
  function onSet(ev) {
    let target = ev.target && ev.target.nodeType === 1 ? ev.target : null;
    if (target && target.localName === 'option') target = target.closest('select');
    if (!target) return;
    let group = [target];
    if (target.localName === 'input' && target.type === 'radio' && target.name) {
      const root = target.form || target.ownerDocument;
      group = Array.prototype.filter.call(root.querySelectorAll('input[type=radio]'),
        (r) => r.name === target.name && r.form === target.form);
    }
    for (const e of group) {
      const at = where(e);
      if (!at || at.element === null) continue;
      send({ message: 'event', generation: generation, document: at.document, element: at.element,
        kind: 'input', state: stateOf(e) });
    }
  }

  function listenAll() {
    for (const d of docs) {
      if (d.doc.__ulvekListening) continue;
      d.doc.__ulvekListening = true;
      for (const type of Object.keys(KINDS)) d.doc.addEventListener(type, onEvent, true);
      d.doc.addEventListener('ulvek-set', onSet, true);
      d.doc.addEventListener('submit', (ev) => ev.preventDefault(), true);
    }
  }

  function apply(batch) {
    if (batch.generation !== generation) return;
    for (const c of batch.commands) {
      const d = docs[c.document];
      if (!d) continue;
      const e = d.all[c.element];
      if (!e) continue;
      const editing = d.doc.activeElement === e;
      switch (c.property) {
        case 'value':
          if (!(editing && c.mark === 'refresh')) e.value = c.value;
          break;
        case 'checked': e.checked = !!c.value; break;
        case 'selected': if (!(editing && c.mark === 'refresh')) e.selectedIndex = c.value; break;
        case 'options':
          for (const o of c.value) { const op = d.doc.createElement('option'); op.value = o.value; op.text = o.text; e.add(op); }
          break;
        case 'src': e.src = c.value; break;
        case 'text': e.textContent = c.value; break;
        case 'color': e.style.color = c.value; break;
        case 'selectText': if (e.select) e.select(); break;
        case 'blur': if (editing) e.blur(); break;
      }
    }
  }

  function connect() {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.bridge;
      bridge.commands.connect(function (text) { apply(JSON.parse(text)); });
      bridge.generation.connect(function (g) { generation = g; });
      for (const t of pending) bridge.post(t);
      pending = [];
    });
  }

  connect();
  if (document.readyState === 'complete') snapshot();
  else window.addEventListener('load', snapshot);
})();
)JS";

// Runs in the page's own world before its scripts: the setters of the
// control properties the model keeps, wrapped so that each set is followed
// by an event the agent (in its own world, whose setters are the browser's)
// hears. The event carries nothing: the agent reads the element's state.
const char* const kSetterHooks = R"JS(
(function () {
  'use strict';
  if (window.__ulvekSetterHooks) return;
  Object.defineProperty(window, '__ulvekSetterHooks', { value: true });
  function hook(proto, prop) {
    const d = Object.getOwnPropertyDescriptor(proto, prop);
    if (!d || !d.set || !d.configurable) return;
    const set = d.set;
    Object.defineProperty(proto, prop, {
      configurable: true, enumerable: d.enumerable, get: d.get,
      set: function (v) {
        set.call(this, v);
        if (this.isConnected) this.dispatchEvent(new Event('ulvek-set'));
      } });
  }
  hook(HTMLInputElement.prototype, 'value');
  hook(HTMLInputElement.prototype, 'checked');
  hook(HTMLSelectElement.prototype, 'value');
  hook(HTMLSelectElement.prototype, 'selectedIndex');
  hook(HTMLOptionElement.prototype, 'selected');
  hook(HTMLTextAreaElement.prototype, 'value');
})();
)JS";

} // namespace

// An assignment such as box.checked = true fires no input or change event in the DOM, so the
// script wraps the prototype setters. Each wrapper calls the browser's setter first and dispatches
// afterwards, so the agent reads the new state; an element outside the document dispatches
// nothing. The event does not bubble, which is why the agent listens for it on the document in the
// capture phase. Setting one radio of a group of three known to the snapshot gives three 'input'
// messages, one per member. Values the agent applies use its own world's setters and raise no such
// event.
QString SetterHookSource()
{
    // The script may be run again in the same window: it marks the window with a property that
    // cannot be overwritten and returns at once when it finds it. Without that guard a second run
    // would wrap the wrappers, and one assignment would dispatch two events. The raw literal ends
    // only at the closing parenthesis followed by JS and a quote, so that sequence must not occur
    // inside the script.
    return QString::fromUtf8(kSetterHooks);
}

// The agent acts only in the top window, so the source may be put into every frame. Documents are
// numbered as the walk leaves them, frames before their parent: a page with a body and two
// readable, frameless iframes gets 0 and 1 for the iframes and 2 for itself, while a document with
// frames but no body gets no number. A command batch is dropped when its generation differs from
// the last one the bridge announced, because its indexes would belong to another snapshot. A
// 'value' or 'selected' command marked 'refresh' also leaves the control that has the focus alone.
QString AgentSource()
{
    // The path names a Qt resource, not a file on disk: the Qt WebChannel module carries its
    // JavaScript client library inside the program, so the module must be linked in. The library
    // defines QWebChannel, which the agent needs to reach the bridge object. The resource is read
    // afresh on each call, and the QFile closes itself when the function returns.
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    // When the resource cannot be opened, source stays empty and the caller gets the agent alone,
    // with no error reported here. In the main frame the agent then stops with a ReferenceError in
    // connect(), unless its world has QWebChannel from elsewhere. That call comes before the
    // snapshot is taken or tied to the load event, so no message would be sent.
    if (channel.open(QIODevice::ReadOnly))
        source = QString::fromUtf8(channel.readAll());
    // The library must come first, because the agent calls connect() while it is being evaluated
    // and that constructs a QWebChannel at once. The channel itself comes up later: messages sent
    // before then wait in the agent's pending list and are posted in order once the bridge object
    // is there. The agent's text begins with a line break, so it starts on a line of its own after
    // the library. Its 'use strict' stands inside the function and so does not change how the
    // library runs.
    return source + QString::fromUtf8(kAgent);
}

} // namespace uiweb

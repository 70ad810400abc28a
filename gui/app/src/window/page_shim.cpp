/*
 * Holds the JavaScript bridge between a page and the shell. A command goes out through invoke(),
 * which posts it to the message handler and reads the answer from the rejection's message, so a
 * rejected post is the normal path for success as well as failure. Events come in through __event,
 * which hands them to the listeners kept in one map under rising ids. emit() runs the page's own
 * listeners first and then tells the shell.
 */
#include "window/page_shim.hpp"

namespace razuvod::app::shell {

// A reply text of [true,5] makes invoke() return 5, and [false,"x"] makes it throw "x"; a reply of
// another shape ends in an Error. deliver() walks a copy of the map, so a handler may add or
// remove listeners, though a listener added meanwhile misses the current event. A once listener is
// removed before its handler runs, so an event emitted by that handler cannot reach it again.
const std::string_view PAGE_SHIM = R"js((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.razuvod;
  const listeners = new Map();
  let nextListener = 1;
  let closeHandler = null;

  // The answer's JSON text [resolved, value], which the shell sends as the reply's error
  // message: WebKit's only reply that is text, not a JavaScript value. null for a reply that
  // holds none, such as the empty reply of a message that was not taken.
  function answerOf(reply) {
    if (typeof reply?.message !== "string") return null;
    try {
      const answer = JSON.parse(reply.message);
      return Array.isArray(answer) && answer.length === 2 && typeof answer[0] === "boolean" ? answer : null;
    } catch {
      return null;
    }
  }

  async function invoke(cmd, args = {}) {
    let reply = null;
    try {
      await channel.postMessage({ cmd, args });
    } catch (rejection) {
      reply = rejection;
    }
    const answer = answerOf(reply);
    if (answer === null) throw reply instanceof Error ? reply : new Error(`no answer to ${cmd}`);
    const [resolved, value] = answer;
    if (resolved) return value;
    throw value;
  }

  function unlisten(id) {
    listeners.delete(id);
  }

  function listen(event, handler) {
    const id = nextListener++;
    listeners.set(id, { event, handler, once: false });
    return Promise.resolve(() => unlisten(id));
  }

  function once(event, handler) {
    const id = nextListener++;
    listeners.set(id, { event, handler, once: true });
    return Promise.resolve(() => unlisten(id));
  }

  function deliver(event, payload) {
    for (const [id, listener] of [...listeners]) {
      if (listener.event !== event) continue;
      if (listener.once) listeners.delete(id);
      listener.handler({ event, payload });
    }
  }

  async function emit(event, payload = null) {
    deliver(event, payload);
    await invoke("plugin:event|emit", { event, payload });
  }

  function onCloseRequested(handler) {
    closeHandler = handler;
    invoke("plugin:window|hold_close", { held: handler !== null });
    return Promise.resolve(() => onCloseRequested(null));
  }

  // A link that would open a new window opens in the system's default handler instead.
  document.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link || link.target !== "_blank") return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(link.href)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: link.href });
  });

  Object.defineProperty(window, "__razuvod", {
    value: Object.freeze({
      invoke,
      listen,
      once,
      emit,
      onCloseRequested,
      __event: deliver,
      // True once the page's close handler has the request; the shell quits by itself when
      // no page takes it.
      __closeRequested: () => {
        if (closeHandler === null) return false;
        closeHandler();
        return true;
      },
    }),
  });
})();
)js";

}  // namespace razuvod::app::shell

"""Mouse moves sent to a page through DevTools (Input.dispatchMouseEvent)
on a connection of their own, each at its own time without waiting for the
one before to be handled: the browser answers a move once its frame has
taken it, so moves sent one after another through the driver reach it at
most once a display frame, whatever the mouse's rate.

`send_moves(driver, moves)`: `moves` is [(at_seconds, params)], the times
from the first; returns once the browser has answered every one."""

import json
import urllib.request

import trio
import trio_websocket

MAX_MESSAGE_BYTES = 16 << 20
ANSWER_POLL_SECONDS = 0.01


def page_socket(driver):
    """The DevTools address of the page the driver shows."""
    address = driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
    with urllib.request.urlopen(f"http://{address}/json/list") as reply:
        targets = json.load(reply)
    pages = [t for t in targets if t["type"] == "page" and t["url"] == driver.current_url] or \
        [t for t in targets if t["type"] == "page"]
    return pages[0]["webSocketDebuggerUrl"]


async def _send(url, moves):
    async with trio_websocket.open_websocket_url(url, max_message_size=MAX_MESSAGE_BYTES) as socket:
        unanswered = set()

        async def answers():
            while True:
                message = json.loads(await socket.get_message())
                if "error" in message:
                    raise RuntimeError(f"DevTools refused a move: {message['error']}")
                unanswered.discard(message.get("id"))

        async with trio.open_nursery() as nursery:
            nursery.start_soon(answers)
            start = trio.current_time()
            for n, (at, params) in enumerate(moves, 1):
                await trio.sleep_until(start + at)
                unanswered.add(n)
                await socket.send_message(json.dumps({"id": n, "method": "Input.dispatchMouseEvent", "params": params}))
            while unanswered:
                await trio.sleep(ANSWER_POLL_SECONDS)
            nursery.cancel_scope.cancel()

def send_moves(driver, moves):
    trio.run(_send, page_socket(driver), moves)

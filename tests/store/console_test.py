"""The web console in a real browser: headless Chromium (Debian's, driven by
Selenium) against `px3700 serve` on a simulated line, cards presented and a
terminal silenced through the simulator's control channel. A failing step
saves a screenshot and the page beside the test's folder."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

PROGRAM, SIM, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]


def wait_for(what, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(0.02)
    return None


class ConsoleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="px3700-console-")
        self.link = os.path.join(self.dir, "line")
        with open(os.path.join(self.dir, "line.json"), "w") as f:
            json.dump({"terminals": [{"number": 1}, {"number": 2}]}, f)
        self.sim = subprocess.Popen([SIM, "--link", self.link, os.path.join(self.dir, "line.json")],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: os.path.exists(self.link)), "the simulator did not start")
        token_file = os.path.join(self.dir, "api-token")
        with open(os.path.join(self.dir, "site.json"), "w") as f:
            json.dump({"host": "gate", "store": os.path.join(self.dir, "px3700.db"),
                       "http": {"listen": "127.0.0.1:0", "token_file": token_file},
                       "lines": [{"name": "front", "port": self.link, "terminals": [1, 2],
                                  "interval_ms": 20, "backoff_first_ms": 50,
                                  "backoff_max_ms": 200}]}, f)
        self.log = os.path.join(self.dir, "serve.log")
        with open(self.log, "w") as out:
            self.serve = subprocess.Popen([PROGRAM, "serve", "--config",
                                           os.path.join(self.dir, "site.json"),
                                           "--log-format", "json"], stdout=out, stderr=out)
        port = wait_for(lambda: self.logged("api_listening"))
        self.assertTrue(port, self.log_text())
        self.assertTrue(wait_for(lambda: self.logged("line_open")), self.log_text())
        self.url = "http://127.0.0.1:%d/" % port[0]["port"]
        with open(token_file) as f:
            self.token = f.read().strip()

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + os.path.join(self.dir, "profile"),
                     "--window-size=412,915"]:  # a phone's screen
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.browser.get(self.url)

    def shoot(self, step):
        """The page as the browser shows it, and its source, for a step that failed."""
        os.makedirs(SHOTS, exist_ok=True)
        name = re.sub(r"[^A-Za-z0-9]+", "-", self.id() + "-" + step)
        self.browser.save_screenshot(os.path.join(SHOTS, name + ".png"))
        with open(os.path.join(SHOTS, name + ".html"), "w") as f:
            f.write(self.browser.page_source)

    def tearDown(self):
        self.browser.quit()
        self.serve.send_signal(signal.SIGTERM)
        self.serve.wait(timeout=30)
        self.sim.send_signal(signal.SIGTERM)
        self.sim.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)

    def logged(self, event):
        found = []
        with open(self.log) as f:
            for line in f:
                try:
                    j = json.loads(line)
                except ValueError:
                    continue
                if j.get("event") == event:
                    found.append(j)
        return found

    def log_text(self):
        with open(self.log) as f:
            return f.read()

    def ctl(self, *args):
        subprocess.run([SIM, "ctl", "--line", self.link] + list(args), check=True,
                       stdout=subprocess.DEVNULL)

    def until(self, what, timeout, message):
        try:
            return WebDriverWait(self.browser, timeout, poll_frequency=0.02).until(what)
        except TimeoutException:
            self.shoot(message)
            self.fail(message)

    # The page redraws its tables as events come: each read is one script, so
    # that no element goes stale between finding it and reading it.
    def texts(self, selector):
        return self.browser.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map(e => e.textContent);",
            selector)

    def feed_has(self, text):
        return lambda b: any(text in t for t in self.texts("#feed li"))

    def state_of(self, terminal):
        def read(b):
            found = self.texts('.state[data-line="front"][data-terminal="%d"]' % terminal)
            return found[0] if found else None
        return read

    def test_the_site_at_a_glance_follows_the_doors_and_the_allow_list_admits(self):
        self.until(lambda b: self.state_of(1)(b) == "up", 5, "terminal 1 never shown up")

        # A card presented at a door: in the feed and the overview within a second.
        self.ctl("present", "1", "4711")
        self.until(self.feed_has("front/1 card 4711 refused"), 1, "the card is not in the feed")
        self.until(lambda b: any("4711 refused" in t
                                 for t in self.texts('[data-last-card="front/1"]')), 1,
                   "nor in the overview")

        # A terminal silenced turns red, and back when revived.
        self.ctl("silence", "2")
        self.until(lambda b: self.state_of(2)(b) == "down", 5, "terminal 2 never shown down")
        red = self.browser.execute_script(
            "const e = document.querySelector('.state[data-terminal=\"2\"]');"
            "return getComputedStyle(e).backgroundColor;")
        self.assertEqual(red, "rgb(163, 20, 27)")
        self.ctl("revive", "2")
        self.until(lambda b: self.state_of(2)(b) == "up", 5, "terminal 2 never shown up again")

        # A write without the token is refused, and said so on the page.
        card = self.browser.find_element(By.ID, "allow-card")
        card.send_keys("4711")
        self.browser.find_element(By.ID, "allow-message").send_keys("Hola")
        self.browser.find_element(By.ID, "allow-add").click()
        self.until(lambda b: "token" in b.find_element(By.ID, "allow-error").text, 5,
                   "a write without the token was not refused")
        self.assertEqual(self.texts("#allow tbody tr"), [])

        # A card the page checks as the program does is never sent.
        card.clear()
        card.send_keys("12ab")
        self.browser.find_element(By.ID, "token").send_keys(self.token)
        self.browser.find_element(By.ID, "allow-add").click()
        self.until(lambda b: "whole number" in b.find_element(By.ID, "allow-error").text, 5,
                   "a card that is no number was taken")

        # With the token the entry is added, and the next card is admitted.
        card.clear()
        card.send_keys("4711")
        self.browser.find_element(By.ID, "allow-add").click()
        self.until(lambda b: any("4711" in t for t in self.texts("#allow tbody tr")), 5,
                   "the entry added is not listed")
        self.ctl("present", "1", "4711")
        self.until(self.feed_has("front/1 card 4711 admitted"), 2, "the next card was not admitted")

    def show(self, terminal):
        out = subprocess.run([SIM, "ctl", "--line", self.link, "--json", "show", str(terminal)],
                             check=True, capture_output=True, text=True).stdout
        return json.loads(out)["state"]

    def terminal_said(self, text):
        return lambda b: text in (b.find_element(By.ID, "terminal-result").text +
                                  b.find_element(By.ID, "terminal-error").text)

    def test_a_terminals_page_adds_a_card_and_writes_the_memory_only_when_confirmed(self):
        self.browser.find_element(By.ID, "token").send_keys(self.token)
        self.browser.find_element(By.ID, "terminal-line").send_keys("front")
        self.browser.find_element(By.ID, "terminal-number").send_keys("1")

        # A card added from the page is in the terminal's memory.
        self.browser.find_element(By.ID, "card-code").send_keys("4711")
        self.browser.find_element(By.ID, "card-add").click()
        self.until(self.terminal_said('"added": 1'), 5, "the card was not added")
        self.assertEqual([c["CDA"] for c in self.show(1).get("cards", [])], [4711])

        # A change that wipes memory is refused until confirmed, in words.
        self.browser.find_element(By.ID, "terminal-memory").click()
        self.until(lambda b: b.find_elements(By.ID, "memory-LFN"), 5, "no field per value")
        lfn = self.browser.find_element(By.ID, "memory-LFN")
        lfn.clear()
        lfn.send_keys("2")
        self.browser.find_element(By.ID, "memory-write").click()
        self.until(self.terminal_said("wipes the card memory"), 5, "the wipe was not told")
        self.assertEqual(len(self.show(1).get("cards", [])), 1, "written without the confirmation")
        self.browser.find_element(By.ID, "memory-yes").click()
        self.browser.find_element(By.ID, "memory-write").click()
        self.until(self.terminal_said("memory configuration written"), 5, "not written")
        self.assertEqual(self.show(1)["memoryConfig"]["LFN"], 2)
        self.assertEqual(self.show(1).get("cards", []), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)

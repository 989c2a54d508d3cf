"""The live page in a real headless Chromium against the real simulator,
on loopback only: it loads without a console error, shows a value written
over Modbus, switches an input by a click, follows an axis move, and shows
when the simulator has gone. Every wait is a bounded wait for a condition."""

import os
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from page_driver import PATIENCE, console_errors, full_page_screenshot, open_page, text_of
from web_harness import wait_for


def test_page_loads_without_a_console_error(start_sim, browser):
    sim = start_sim()
    open_page(browser, sim, "?watch=D100:2,C200")
    assert browser.title.startswith("tq_sim")
    assert browser.find_element(By.ID, "watch-C200")
    assert len(browser.find_elements(By.CSS_SELECTOR, "#x-lamps .lamp")) == 32
    # The favicon request and the stream's first events have been answered.
    WebDriverWait(browser, PATIENCE).until(
        lambda d: d.execute_script(
            "return performance.getEntriesByType('resource').length") >= 3)
    assert console_errors(browser) == []


def test_a_value_written_over_modbus_shows_within_one_second(start_sim, browser):
    sim = start_sim()
    open_page(browser, sim, "?watch=D100:4")
    field = browser.find_element(By.ID, "watch-D100")
    WebDriverWait(browser, PATIENCE).until(lambda d: field.get_attribute("value") == "0")
    sim.tqctl("set", "D100", "4321")
    written = time.monotonic()
    shown = wait_for(lambda: field.get_attribute("value") == "4321", 1.0, period=0.01)
    assert shown, "D100 shows %r %.2f s after the write" % (
        field.get_attribute("value"), time.monotonic() - written)
    assert console_errors(browser) == []


def test_a_click_on_an_input_switches_it(start_sim, browser):
    sim = start_sim()
    open_page(browser, sim)
    lamp = browser.find_element(By.ID, "x3")
    assert "on" not in lamp.get_attribute("class").split()
    lamp.click()
    assert wait_for(lambda: sim.tqctl("get", "X3")["values"] == [1], PATIENCE, period=0.05)
    WebDriverWait(browser, PATIENCE).until(
        lambda d: "on" in lamp.get_attribute("class").split())
    # Only X3 changed.
    assert sim.tqctl("get", "X0", "8")["values"] == [0, 0, 0, 1, 0, 0, 0, 0]
    lamp.click()
    assert wait_for(lambda: sim.tqctl("get", "X3")["values"] == [0], PATIENCE, period=0.05)
    assert console_errors(browser) == []


def test_an_axis_move_shows_its_position_and_its_end(start_sim, browser):
    # A few lamps on, for the screenshot.
    sim = start_sim("--set", "X0=1,0,1,1", "--set", "X12=1", "--set", "Y1=1,1,0,0,1",
                    "--set", "D100=65534,1200", "--exception", "7900-7907:2")
    open_page(browser, sim, "?watch=R1406:1:s32,D100:2:s16,M6100:6&m=6100")
    sim.tqctl("axis", "1", "enable", "on")
    sim.tqctl("axis", "1", "move-abs", "12000", "--speed", "6000", "--acc", "300", "--dec", "300")
    position = "#axis-1 dd.position"
    positions = set()

    def moving():
        text = text_of(browser, position)
        if text not in (None, "0", "12000"):
            positions.add(text)
        return len(positions) >= 3

    assert wait_for(moving, PATIENCE), "positions seen: %s" % positions
    assert text_of(browser, "#axis-1 .state") == "position"
    assert text_of(browser, "#axis-1 dd.command") == "move-abs"
    directory = os.environ.get("TQ_SCREENSHOTS", ".")
    os.makedirs(directory, exist_ok=True)
    full_page_screenshot(browser, os.path.join(directory, "sim_page.png"), 1280)

    done = "#axis-1 .flag.done"
    WebDriverWait(browser, PATIENCE).until(
        lambda d: "on" in d.find_element(By.CSS_SELECTOR, done).get_attribute("class").split())
    assert text_of(browser, position) == "12000"
    assert text_of(browser, "#axis-1 .state") == "idle"
    assert "axis 1 done at 12000" in text_of(browser, "#requests")
    assert console_errors(browser) == []


def test_stopping_the_simulator_shows_the_page_disconnected(start_sim, browser):
    sim = start_sim()
    open_page(browser, sim)
    sim.stop()
    assert sim.process.returncode == 0, sim.errors()
    WebDriverWait(browser, PATIENCE).until(lambda d: text_of(d, "#status") == "disconnected")
    assert "stale" in browser.find_element(By.TAG_NAME, "body").get_attribute("class")

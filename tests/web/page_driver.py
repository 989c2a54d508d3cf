"""Headless Chromium driven by Selenium for the page tests: the browser
fixture (a fresh profile, downloads into it, the console kept), and the
bounded waits the tests share."""

import os
import shutil
import tempfile

import pytest
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
# Time the page may take for what is not about its speed: loading, a write
# through the API, a move of a few seconds. Bounds, not expectations: a
# test that passes never waits them out, and on two cores shared with busy
# programs a fresh Chromium has taken more than 15 s to answer at all.
PATIENCE = 60


@pytest.fixture
def browser():
    profile = tempfile.mkdtemp(prefix="tq_chromium_")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--no-first-run", "--no-default-browser-check",
                     "--window-size=1280,1100", "--user-data-dir=" + profile):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # The driver's warnings and Chromium's own messages: pytest shows what
    # the test printed when it fails.
    log = os.path.join(profile, "chromedriver.log")
    service = Service(CHROMEDRIVER, service_args=["--enable-chrome-logs", "--log-level=WARNING"], log_path=log)
    downloads = os.path.join(profile, "downloads")
    os.makedirs(downloads)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=service, options=options)
    # The first command waits for the new renderer under the driver's own
    # page-load bound (300 s); the tests' bound is set after it.
    driver.execute_cdp_cmd("Page.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": downloads})
    driver.set_page_load_timeout(PATIENCE)
    driver.downloads = downloads
    yield driver
    driver.quit()
    with open(log, errors="replace") as f:
        print("Chromium and chromedriver (last lines):\n" + "".join(f.readlines()[-60:]))
    shutil.rmtree(profile, ignore_errors=True)


def console_errors(driver):
    return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]


def text_of(driver, selector):
    try:
        return driver.find_element(By.CSS_SELECTOR, selector).text
    except WebDriverException:
        return None


def open_page(driver, sim, query=""):
    driver.get(sim.url + query)
    WebDriverWait(driver, PATIENCE).until(lambda d: text_of(d, "#status") == "live")
    # A first state has arrived once the axes have their cards.
    WebDriverWait(driver, PATIENCE).until(lambda d: d.find_elements(By.ID, "axis-0"))




def full_page_screenshot(driver, path, width):
    """The whole page at `width` pixels, as tall as it is."""
    driver.set_window_size(width, 900)
    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.set_window_size(width, height + 120)
    # The window's inner height is what the page lays out in.
    inner = driver.execute_script("return window.innerHeight")
    driver.set_window_size(width, height + (height + 120 - inner))
    driver.save_screenshot(path)

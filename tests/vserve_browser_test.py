#!/usr/bin/env python3
"""vserve in a real browser: headless Chromium types a word on the search
page, waits for the results, opens an entry, checks that its images are
loaded and follows a reference.  Saves screenshots beside the build.

usage: vserve_browser_test.py VSERVE BOOK APPENDIX SCREENSHOT_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait


def start_server(vserve, book, appendix):
    server = subprocess.Popen([vserve, "--listen", "127.0.0.1:0", book + "=" + appendix],
                              stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
    if not match:
        server.kill()
        sys.exit("vserve did not start: " + line)
    return server, "http://127.0.0.1:%s" % match.group(1)


def browser(profile):
    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1000,800", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
    chromium = shutil.which("chromium") or os.environ.get("CHROMIUM")
    if chromium:
        options.binary_location = chromium
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)


def image_loaded(driver, image):
    return driver.execute_script(
        "return arguments[0].complete && arguments[0].naturalWidth > 0", image)


def main():
    vserve, book, appendix, shots = sys.argv[1:5]
    server, base = start_server(vserve, book, appendix)
    profile = tempfile.mkdtemp()
    driver = None
    try:
        driver = browser(profile)
        wait = WebDriverWait(driver, 10)
        driver.get(base + "/")
        box = driver.find_element(By.ID, "q")
        box.send_keys("su")
        # Results come as the user types, without submitting the form.
        link = wait.until(ec.element_to_be_clickable((By.LINK_TEXT, "sun")))
        assert "q=su" in driver.current_url, driver.current_url
        driver.save_screenshot(os.path.join(shots, "vserve-search.png"))
        link.click()
        wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, "article.entry")))
        article = driver.find_element(By.CSS_SELECTOR, "article.entry")
        assert "太陽" in article.text, article.text
        images = article.find_elements(By.CSS_SELECTOR, "img.gaiji")
        assert images, "no external-character image"
        wait.until(lambda d: all(image_loaded(d, i) for i in images))
        driver.save_screenshot(os.path.join(shots, "vserve-entry.png"))
        # Follow the reference to the Japanese entry.
        reference = article.find_element(By.CSS_SELECTOR, "a[href^='/entry']")
        reference.click()
        wait.until(lambda d: "たいよう" in d.find_element(By.CSS_SELECTOR, "article.entry").text)
        # Back to the results.
        driver.find_element(By.ID, "back").click()
        wait.until(ec.presence_of_element_located((By.ID, "q")))
        # An entry with a colour picture and sounds.
        box = driver.find_element(By.ID, "q")
        box.clear()
        box.send_keys("bell")
        wait.until(ec.element_to_be_clickable((By.LINK_TEXT, "bell"))).click()
        wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, "img.picture")))
        picture = driver.find_element(By.CSS_SELECTOR, "img.picture")
        wait.until(lambda d: image_loaded(d, picture))
        audio = driver.find_element(By.CSS_SELECTOR, "audio.sound")
        # The sound is a WAVE file the browser can read the length of.
        wait.until(lambda d: d.execute_script("return arguments[0].readyState >= 1 && arguments[0].duration > 0", audio))
        driver.save_screenshot(os.path.join(shots, "vserve-media.png"))
        print("1 passed, 0 failed")
    finally:
        if driver is not None:
            driver.quit()
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()

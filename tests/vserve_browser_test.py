#!/usr/bin/env python3
"""vserve in a real browser: headless Chromium types a word on the search
page, waits for the results, opens an entry, checks that its images are
loaded, follows a reference and steps to the next entry in the text and
back with ] and [; then the ranked look-up with previews, the
keyboard, "more", the entry beside the list with back and forward, the
reading view, a phone-sized window, dark mode and axe-core's accessibility
rules.  Saves screenshots beside the build and prints the time from a
keystroke to the first result.

usage: vserve_browser_test.py VSERVE BOOK APPENDIX READING_BOOK BUILD_DIR

axe-core is taken from BUILD_DIR/axe (scripts/test installs it there).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait


def start_server(vserve, book, appendix, reading):
    server = subprocess.Popen([vserve, "--listen", "127.0.0.1:0", book + "=" + appendix, reading],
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
                 "--disable-sync", "--window-size=800,800", "--user-data-dir=" + profile):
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


AXE = None


def axe_check(driver, shots, what):
    """No serious or critical axe-core violation on the page shown."""
    global AXE
    path = os.path.join(shots, "axe", "node_modules", "axe-core", "axe.min.js")
    if AXE is None:
        if not os.path.exists(path):
            print("axe-core is not installed in %s: accessibility check left out" % path)
            AXE = ""
        else:
            with open(path, encoding="utf-8") as f:
                AXE = f.read()
    if not AXE:
        return
    driver.execute_script(AXE)
    result = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map("
        "v => ({id: v.id, impact: v.impact, nodes: v.nodes.map(n => n.target.join(' ')).slice(0, 3)}))),"
        " e => done([{id: 'axe failed', impact: 'critical', nodes: [String(e)]}]));")
    bad = [v for v in result if v["impact"] in ("serious", "critical")]
    assert not bad, "%s: %s" % (what, bad)
    print("axe-core on %s: %d violations, none serious or critical" % (what, len(result)))


def no_horizontal_scroll(driver, what):
    width = driver.execute_script(
        "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
    assert width[0] <= width[1], "%s scrolls sideways: %s" % (what, width)


def settled(wait, words):
    """Waits for the results of words, the last of those typed."""
    wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, "#hits[data-words='%s']" % words)))


def entry_text(driver):
    """The text of the entry beside the list, read at one moment."""
    return driver.execute_script(
        "const a = document.querySelector('#entry article.entry'); return a ? a.innerText : ''")


def hits(driver):
    return driver.find_elements(By.CSS_SELECTOR, "#hits a.hit")


def reader_steps(driver, wait, base, shots):
    shot = lambda name: driver.save_screenshot(os.path.join(shots, name))
    driver.set_window_size(1280, 900)
    # Ranked look-up with reasons and previews; the time from the keystroke
    # to the first result, by the page's clock.
    driver.get(base + "/")
    box = driver.find_element(By.ID, "q")
    driver.execute_script(
        "document.addEventListener('keydown', () => { window.typedAt = performance.now(); },"
        " {capture: true, once: true});")
    box.send_keys("食べた")
    settled(wait, "食べた")
    first = driver.find_element(By.CSS_SELECTOR, "#hits li")
    assert "食べる" in first.text and "eat" in first.text, first.text
    assert "食べた → 食べる" in first.find_element(By.CSS_SELECTOR, ".reason").text, first.text
    assert "reading-book" in first.find_element(By.CSS_SELECTOR, ".label").text, first.text
    took = driver.execute_script(
        "const m = performance.getEntriesByName('vserve-results')[0];"
        " return m ? m.startTime - window.typedAt : -1")
    print("time to first result after a keystroke: %.1f ms" % took)
    box.send_keys(Keys.ENTER)  # kept in the history
    shot("vserve-lookup.png")
    axe_check(driver, shots, "the search page")
    # The keyboard: / to the box, down through the results, Enter opens
    # beside the list; the address names the entry.
    driver.find_element(By.TAG_NAME, "body").click()
    box.clear()
    driver.find_element(By.TAG_NAME, "body").send_keys("/")
    assert driver.switch_to.active_element == box
    box.send_keys("e")
    settled(wait, "e")
    wait.until(lambda d: len(hits(d)) >= 3)
    box.send_keys(Keys.ARROW_DOWN)
    box = driver.find_element(By.ID, "q")
    driver.switch_to.active_element.send_keys(Keys.ARROW_DOWN)
    second = hits(driver)[1]
    assert driver.switch_to.active_element == second
    assert "active" in second.find_element(By.XPATH, "..").get_attribute("class")
    heading = second.text
    second.send_keys(Keys.ENTER)
    panel = wait.until(ec.visibility_of_element_located((By.CSS_SELECTOR, "#entry article.entry")))
    wait.until(lambda d: "e=" in d.current_url)
    entry_url = driver.current_url
    shot("vserve-side-by-side.png")
    axe_check(driver, shots, "an entry beside the list")
    # ] and [ step to the next and previous entry in the book's text.
    before = entry_text(driver)
    following = driver.execute_script(
        "const a = document.querySelector('#entry a[rel=next]');"
        " if (!a) return ''; const u = new URL(a.href).searchParams;"
        " return [u.get('b'), u.get('s'), u.get('p')].join(',')")
    assert following, "no next entry beside the list"
    driver.find_element(By.TAG_NAME, "body").send_keys("]")
    wait.until(lambda d: d.current_url != entry_url)
    named = urllib.parse.parse_qs(urllib.parse.urlparse(driver.current_url).query).get("e", [""])[0]
    assert named == following, (named, following)
    wait.until(lambda d: entry_text(d) != before)
    driver.find_element(By.TAG_NAME, "body").send_keys("[")
    wait.until(lambda d: entry_text(d) == before)
    # Back and forward, and reload, show the entry the address names.
    driver.back()
    wait.until(lambda d: d.current_url != entry_url)
    driver.back()
    wait.until(lambda d: d.current_url == entry_url)
    wait.until(lambda d: entry_text(d) == before)
    driver.refresh()
    wait.until(lambda d: entry_text(d) == before)
    assert driver.find_element(By.ID, "q").get_attribute("value") == "e"
    # Esc returns to the box.
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
    assert driver.switch_to.active_element.get_attribute("id") == "q"
    # "more", three at a time, keeps what is listed: by the button on a low
    # window, then on scrolling to the end of the list.
    driver.set_window_size(1280, 420)
    driver.get(base + "/?count=3")
    driver.find_element(By.ID, "q").send_keys("e")
    settled(wait, "e")
    wait.until(lambda d: len(hits(d)) == 3)
    listed = [a.text for a in hits(driver)]
    # (Clicked from the page: the driver's own click scrolls first, and
    # scrolling loads more by itself.)
    driver.execute_script("arguments[0].click()", wait.until(ec.element_to_be_clickable((By.ID, "more"))))
    wait.until(lambda d: len(hits(d)) > 3)
    assert [a.text for a in hits(driver)][:3] == listed
    assert "Results by book" in driver.find_element(By.ID, "status").text
    driver.execute_script("window.scrollTo(0, document.body.scrollHeight)")
    wait.until(lambda d: not d.find_elements(By.ID, "more"))
    everything = [a.text for a in hits(driver)]
    assert everything[:3] == listed and len(everything) == len(set(everything)) > 6, everything
    driver.set_window_size(1280, 900)
    # History: the searches made, clearable.
    driver.find_element(By.ID, "q").clear()
    driver.find_element(By.ID, "q").send_keys(" ")
    recent = wait.until(ec.visibility_of_element_located((By.ID, "recent")))
    kept = [a.text for a in recent.find_elements(By.TAG_NAME, "a")]
    assert kept[:2] == ["e", "食べた"], kept  # the words searched for, not each keystroke
    shot("vserve-history.png")
    recent.find_element(By.TAG_NAME, "button").click()
    wait.until(lambda d: not d.find_element(By.ID, "recent").is_displayed())
    # Without the script the search page still lists and pages.
    driver.get(base + "/?q=e&count=3&m=lookup")
    assert len(hits(driver)) == 3
    # The reading view: paste a sentence, click the inflected verb.
    driver.get(base + "/read")
    driver.find_element(By.ID, "text").send_keys("私は昨日りんごを食べられなかった。")
    driver.find_element(By.ID, "go").click()
    verb = wait.until(ec.element_to_be_clickable(
        (By.XPATH, "//span[contains(@class,'w') and text()='食べられなかった']")))
    verb.click()
    wait.until(lambda d: "たべる【食べる】" in d.find_element(By.ID, "panel").text)
    wait.until(lambda d: "have a meal" in d.find_element(By.ID, "panel").text)
    panel_text = driver.find_element(By.ID, "panel").text
    assert "食べられなかった → 食べる" in panel_text, panel_text
    shot("vserve-reading.png")
    axe_check(driver, shots, "the reading view")
    # The keyboard moves from word to word and looks each up.
    driver.switch_to.active_element.send_keys(Keys.ARROW_LEFT)
    wait.until(lambda d: "を" in d.find_element(By.CSS_SELECTOR, "#panel h2").text)
    # A text of 99 000 characters is read in pieces, every word a target.
    driver.execute_script(
        "document.getElementById('text').value = '私は本を読んでいる。\\n'.repeat(9000);")
    driver.find_element(By.ID, "go").click()
    WebDriverWait(driver, 60).until(
        lambda d: d.find_element(By.ID, "status").text.endswith(" words."))
    words = driver.execute_script("return document.querySelectorAll('#reading .w').length")
    assert words == 45000, words
    last = driver.execute_script("const w = document.querySelectorAll('#reading .w'); return w[w.length - 1].textContent")
    assert last == "読んでいる", last
    # A phone-sized window: no sideways scrolling, entries on their own page.
    driver.set_window_size(390, 844)
    for path in ("/?q=%E9%A3%9F%E3%81%B9%E3%81%9F", "/read"):
        driver.get(base + path)
        no_horizontal_scroll(driver, path)
    driver.get(base + "/?q=sun")
    no_horizontal_scroll(driver, "results")
    shot("vserve-phone.png")
    hits(driver)[0].click()
    wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, "article.entry")))
    assert "/entry?" in driver.current_url
    no_horizontal_scroll(driver, "an entry")
    shot("vserve-phone-entry.png")
    # Dark mode, as the system asks.
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                           {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    driver.set_window_size(1280, 900)
    driver.get(base + "/?q=sun")
    assert driver.execute_script("return matchMedia('(prefers-color-scheme: dark)').matches")
    shot("vserve-dark-search.png")
    axe_check(driver, shots, "the search page, dark")
    hits(driver)[0].click()
    wait.until(ec.visibility_of_element_located((By.CSS_SELECTOR, "#entry article.entry")))
    shot("vserve-dark-entry.png")
    driver.get(base + "/read")
    driver.find_element(By.ID, "text").send_keys("本を読んでいる。")
    driver.find_element(By.ID, "go").click()
    wait.until(ec.element_to_be_clickable((By.XPATH, "//span[text()='読んでいる']"))).click()
    wait.until(lambda d: "よむ【読む】" in d.find_element(By.ID, "panel").text)
    shot("vserve-dark-reading.png")
    axe_check(driver, shots, "the reading view, dark")


def main():
    vserve, book, appendix, reading, shots = sys.argv[1:6]
    server, base = start_server(vserve, book, appendix, reading)
    profile = tempfile.mkdtemp()
    driver = None
    try:
        driver = browser(profile)
        wait = WebDriverWait(driver, 10)
        driver.get(base + "/")
        box = driver.find_element(By.ID, "q")
        box.send_keys("su")
        # Results come as the user types, without submitting the form.
        settled(wait, "su")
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
        # ] and [ on the entry's own page: the next entry in the book's text
        # and back to this one.
        own = driver.current_url
        driver.find_element(By.TAG_NAME, "body").send_keys("]")
        wait.until(lambda d: d.current_url != own and "/entry?" in d.current_url)
        wait.until(lambda d: "たいよう" not in d.find_element(By.CSS_SELECTOR, "article.entry").text)
        driver.find_element(By.TAG_NAME, "body").send_keys("[")
        wait.until(lambda d: "たいよう" in d.find_element(By.CSS_SELECTOR, "article.entry").text)
        # Back to the results.
        driver.find_element(By.ID, "back").click()
        wait.until(ec.presence_of_element_located((By.ID, "q")))
        # An entry with a colour picture and sounds.
        box = driver.find_element(By.ID, "q")
        box.clear()
        box.send_keys("bell")
        settled(wait, "bell")
        wait.until(ec.element_to_be_clickable((By.LINK_TEXT, "bell"))).click()
        wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, "img.picture")))
        picture = driver.find_element(By.CSS_SELECTOR, "img.picture")
        wait.until(lambda d: image_loaded(d, picture))
        audio = driver.find_element(By.CSS_SELECTOR, "audio.sound")
        # The sound is a WAVE file the browser can read the length of.
        wait.until(lambda d: d.execute_script("return arguments[0].readyState >= 1 && arguments[0].duration > 0", audio))
        driver.save_screenshot(os.path.join(shots, "vserve-media.png"))
        reader_steps(driver, wait, base, shots)
        print("1 passed, 0 failed")
    finally:
        if driver is not None:
            driver.quit()
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()

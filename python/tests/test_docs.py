"""The module documents itself, and the README's example runs."""

import inspect
import pathlib
import pydoc
import re
import subprocess
import sys

import vorn


def test_help_reads_well():
    text = pydoc.render_doc(vorn, renderer=pydoc.plaintext)
    assert "Reading Japanese CD-ROM reference books" in text
    for name in ("open(", "class Book", "class Subbook", "class Entry", "class Position", "class Error"):
        assert name in text


def test_everything_public_has_a_docstring():
    missing = []
    for name in vorn.__all__:
        obj = getattr(vorn, name)
        if not (obj.__doc__ or "").strip():
            missing.append(name)
        if inspect.isclass(obj) and obj.__module__ == "vorn":
            for attr, member in vars(obj).items():
                if attr.startswith("_"):
                    continue
                if not (getattr(member, "__doc__", None) or "").strip():
                    missing.append(f"{name}.{attr}")
    assert missing == []


def test_the_stubs_name_everything_public():
    stubs = (pathlib.Path(vorn.__file__).parent / "__init__.pyi").read_text()
    for name in vorn.__all__:
        assert re.search(rf"^(class|def) {name}\b", stubs, re.M), name


def test_the_readme_example_runs(sample_path, tmp_path):
    readme = pathlib.Path(__file__).resolve().parents[2] / "README.md"
    text = readme.read_text()
    match = re.search(r"```python\n(import .*?)```", text, re.S)
    assert match, "README has no Python example"
    code = match.group(1)
    assert len(code.strip().splitlines()) <= 12
    code = code.replace("build/sample-book", sample_path)
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip()
    rows = (tmp_path / "sample.csv").read_text(encoding="utf-8").splitlines()
    assert rows[0] == "heading,text"
    assert len(rows) > 50

"""Reads zib's card-log HTML as a browser would (html5lib) and prints what
it shows as JSON: the facts, the table, the clip sections and every image
decoded from its data URL. Usage: bericht_lesen.py < document.html"""
import base64
import hashlib
import json
import sys

from bs4 import BeautifulSoup


def bild(src):
    if src is None:
        return None
    kopf, _, daten = src.partition(",")
    if not kopf.startswith("data:") or not kopf.endswith(";base64"):
        return {"src": src}
    roh = base64.b64decode(daten, validate=True)
    return {"typ": kopf[5:-7], "sha256": hashlib.sha256(roh).hexdigest(), "laenge": len(roh)}


def text(tag):
    return None if tag is None else tag.get_text()


def main():
    soup = BeautifulSoup(sys.stdin.buffer.read().decode("utf-8"), "html5lib")
    kopf = soup.find("header")
    aus = {
        "title": soup.title.get_text(),
        "lang": soup.html.get("lang"),
        "style": soup.style.string,
        "hint": text(soup.find(class_="hint")),
        "h1": text(kopf.h1),
        "sub": text(kopf.find(class_="sub")),
        "wortmarke": [s.get("class") for s in kopf.find_all("svg", recursive=False)],
        "kunde": [bild(i.get("src")) for i in kopf.find_all("img", class_="kunde")],
        "facts": [[d.b.get_text(), d.get_text()[len(d.b.get_text()):]]
                  for d in soup.find(class_="facts").find_all("div", recursive=False)],
        "ops": None,
        "notiz": None,
        "drives": None,
        "th": [t.get_text() for t in soup.thead.find_all("th")],
        "rows": [],
        "h2": text(soup.h2),
        "cards": [],
        "footer": text(soup.footer),
    }
    ops = soup.find(class_="ops")
    if ops is not None:
        aus["ops"] = [[s.b.get_text(), s.get_text()[len(s.b.get_text()):]] for s in ops.find_all("span")]
    notiz = soup.find(class_="notiz")
    if notiz is not None:
        aus["notiz"] = notiz.decode_contents()
    for p in soup.find_all("p"):
        if p.get_text().startswith("Main drive:"):
            aus["drives"] = p.decode_contents()
    for tr in soup.tbody.find_all("tr"):
        zellen = tr.find_all("td")
        aus["rows"].append({"cells": [z.get_text() for z in zellen],
                            "status_class": zellen[-1].get("class")})
    for sec in soup.find_all("section", class_="card"):
        karte = {"h3": sec.h3.get_text(), "span": sec.h3.span.get_text(), "clips": []}
        for clip in sec.find_all("div", class_="clip"):
            img = clip.find("img")
            teile = clip.find_all("span")
            karte["clips"].append({
                "bild": bild(img.get("src")) if img is not None else None,
                "leer": clip.find(class_="noimg") is not None,
                "ton": clip.find(class_="ton") is not None,
                "name": clip.b.get_text(),
                "dauer": teile[0].get_text(),
                "details": teile[1].get_text(),
                "einheiten": [u.get_text() for u in teile[1].find_all(class_="u")],
            })
        aus["cards"].append(karte)
    json.dump(aus, sys.stdout, ensure_ascii=False)


main()

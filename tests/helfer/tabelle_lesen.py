"""Reads a workbook with openpyxl, or a CSV file with Python's csv module,
and prints what a spreadsheet user gets as JSON.
Usage: tabelle_lesen.py xlsx <file> | tabelle_lesen.py csv <file>"""
import csv
import io
import json
import sys


def farbe(c):
    return None if c is None or c.type != "rgb" else c.rgb


def xlsx(pfad):
    import openpyxl
    wb = openpyxl.load_workbook(pfad)
    aus = {"sheets": wb.sheetnames}
    for ws in wb.worksheets:
        zellen = {}
        for zeile in ws.iter_rows():
            for c in zeile:
                if c.value is None and not c.has_style:
                    continue
                zellen[c.coordinate] = {
                    "value": c.value,
                    "type": c.data_type,
                    "bold": bool(c.font.b),
                    "size": c.font.sz,
                    "color": farbe(c.font.color),
                    "fill": farbe(c.fill.fgColor) if c.fill.fill_type == "solid" else None,
                    "align": c.alignment.horizontal,
                }
        aus[ws.title] = {
            "freeze": ws.freeze_panes,
            "widths": {k: v.width for k, v in ws.column_dimensions.items()},
            "max_row": ws.max_row,
            "cells": zellen,
        }
    return aus


def csv_lesen(pfad):
    roh = open(pfad, "rb").read()
    text = roh.decode("utf-8")
    return {
        "bom": text.startswith("\ufeff"),
        "crlf": roh.count(b"\r\n"),
        "lf": roh.count(b"\n"),
        "ends_with_lf": roh.endswith(b"\n"),
        "rows": list(csv.reader(io.StringIO(text.lstrip("\ufeff"), newline=""))),
    }


art, pfad = sys.argv[1], sys.argv[2]
json.dump(xlsx(pfad) if art == "xlsx" else csv_lesen(pfad), sys.stdout, ensure_ascii=False, default=str)

#!/usr/bin/python3
"""Reads a workbook with an independent reader and prints what it holds as JSON.

.xls through xlrd (with formatting), .xlsx through openpyxl.
"""
import json
import sys


def read_xls(path):
    import xlrd
    book = xlrd.open_workbook(path, formatting_info=True)
    sheet = book.sheet_by_index(0)
    cells = []
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY or cell.ctype == xlrd.XL_CELL_BLANK:
                continue
            cells.append([r, c, "text" if cell.ctype == xlrd.XL_CELL_TEXT else str(cell.ctype), cell.value])
    fonts = {}
    for ref, (r, c) in (("A1", (0, 0)), ("B1", (0, 1)), ("C1", (0, 2)), ("A3", (2, 0))):
        if r < sheet.nrows and c < sheet.ncols:
            font = book.font_list[book.xf_list[sheet.cell_xf_index(r, c)].font_index]
            fonts[ref] = {"name": font.name, "bold": bool(font.bold), "height": font.height,
                          "colour": list(book.colour_map.get(font.colour_index) or [])}
    widths = {str(c): info.width for c, info in sheet.colinfo_map.items()}
    frozen = "A%d" % (sheet.horz_split_pos + 1) if sheet.panes_are_frozen else None
    # A filter's range is the sheet's built-in name _FilterDatabase.
    autofilter = None
    for name in book.name_obj_list:
        if name.name == "_FilterDatabase" and name.scope == 0:
            _, rlo, rhi, clo, chi = name.area2d(clipped=False)
            autofilter = "%s%d:%s%d" % (xlrd.formula.colname(clo), rlo + 1, xlrd.formula.colname(chi - 1), rhi)
    return {"sheets": book.nsheets, "nrows": sheet.nrows, "cells": cells, "fonts": fonts, "widths": widths,
            "frozen": frozen, "autofilter": autofilter}


def read_xlsx(path):
    import openpyxl
    from openpyxl.utils.escape import unescape
    book = openpyxl.load_workbook(path)
    sheet = book.worksheets[0]
    cells = []
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            # A spreadsheet program reads "_xHHHH_" in a text as the character
            # U+HHHH; this openpyxl leaves that to its caller.
            value = unescape(cell.value) if isinstance(cell.value, str) else cell.value
            cells.append([cell.row - 1, cell.column - 1, "text" if cell.data_type == "s" else cell.data_type,
                          value])
    fonts = {}
    for ref in ("A1", "B1", "C1", "A3"):
        f = sheet[ref].font
        colour = f.color.rgb if f.color is not None and isinstance(f.color.rgb, str) else None
        fonts[ref] = {"name": f.name, "bold": bool(f.b), "height": int(round((f.sz or 0) * 20)), "colour": colour}
    widths = {}
    for key, dim in sheet.column_dimensions.items():
        if dim.width:
            widths[key] = dim.width
    return {"sheets": len(book.worksheets), "nrows": sheet.max_row, "cells": cells, "fonts": fonts,
            "widths": widths, "frozen": sheet.freeze_panes, "autofilter": sheet.auto_filter.ref}


if __name__ == "__main__":
    path = sys.argv[1]
    data = read_xlsx(path) if path.lower().endswith(".xlsx") else read_xls(path)
    json.dump(data, sys.stdout)

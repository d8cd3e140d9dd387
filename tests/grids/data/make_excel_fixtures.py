#!/usr/bin/python3
"""Builds the Excel price-list fixtures of the table-reader tests.

    /usr/bin/python3 tests/grids/data/make_excel_fixtures.py

Writes, beside this script:
  price.xlsx          made with openpyxl (python3-openpyxl)
  price.xls           the same workbook saved by LibreOffice in the older binary format
  price_lo.xlsx       and saved by LibreOffice as ".xlsx" (shared strings, its own styles)
                      (both only when soffice is installed; the committed copies are used
                      otherwise)
  price_expected.tsv  per cell: the stored value as the program writes it and the text
                      the cell shows in the Russian conventions (the same in both files)

When LibreOffice is installed the shown texts are checked against the texts it exports
for the same cells (CSV "as shown", Russian locale) and the script fails on a
difference.
"""

import csv
import datetime
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
NBSP = "\u00a0"

PRICE_FMT = "#,##0.00"
DATE_FMT = "dd.mm.yyyy"
TIME_FMT = "hh:mm"
PERCENT_FMT = "0%"
MONEY_FMT = '#,##0.00 "р."'

HEADER = ["Код", "Наименование", "Цена/руб", "Кол-во", "Дата", "Время", "Скидка", "Сумма",
          "Наименование", "Срок годности препарата по данным производителя"]

# code, name, price, quantity, date, time (fraction of a day), discount, maker, shelf life
ROWS_BEFORE_GAP = [
    (1001, "Аспирин 500 мг №10", 1234.5, 10, datetime.date(2024, 3, 15), 0.75, 0.05, "Байер", "до 01.2026"),
    (1002, "Но-шпа 40 мг №24", 45.1, 3, datetime.date(2024, 1, 2), 0.5, 0.1, "Хиноин", "до 06.2025"),
    (1003, "Парацетамол 200 мг №10", 12.99, 100, datetime.date(2023, 12, 31), 0.25, 0, "Фармстандарт", "до 12.2027"),
    (1004, "Вата 100 г", 1000000, 1, datetime.date(2024, 2, 29), 0.0416666666666667, 0.15, "Авиценна", ""),
    (1005, "Бинт стерильный 5м х 10см", 0.5, 250, datetime.date(2020, 7, 1), 0.999305555555556, 0.2, "Навтекс", "до 03.2029"),
]
ROWS_AFTER_GAP = [
    (1006, "Йод 5% 10 мл", 25, 40, datetime.date(2024, 4, 1), 0.375, 0.125, "Флора Кавказа", "до 11.2026"),
    (1007, "Зеленка 1% 10 мл", 19.9, 30, datetime.date(2024, 5, 9), 0.6, 0.3, "Тульская ФФ", "до 10.2026"),
    (1008, "Уголь активированный №10", 8.75, 500, datetime.date(2025, 1, 1), 0.125, 0.01, "Фармстандарт", "до 01.2030"),
]

HEADER_ROW = 4
FIRST_DATA_ROW = 5
GAP_ROWS = 2


def excel_serial(d):
    return (d - datetime.date(1899, 12, 30)).days


def general(v):
    """The program's text of a stored number: 15 significant digits, "," as the
    decimal separator."""
    if float(v).is_integer():
        return str(int(v))
    return ("%.15g" % v).replace(".", ",")


def grouped(v, decimals):
    whole, frac = ("%.*f" % (decimals, v)).split(".")
    groups = []
    while len(whole) > 3:
        groups.insert(0, whole[-3:])
        whole = whole[:-3]
    groups.insert(0, whole)
    return NBSP.join(groups) + "," + frac


def hhmm(fraction):
    minutes = round(fraction * 24 * 60 * 60) // 60
    return "%02d:%02d" % (minutes // 60 % 24, minutes % 60)


def build():
    wb = openpyxl.Workbook()
    price = wb.active
    price.title = "Прайс"
    price["A2"] = "Прайс-лист на 15.03.2024"
    for col, title in enumerate(HEADER, start=1):
        price.cell(row=HEADER_ROW, column=col, value=title)
    expected = []  # sheet, cell, stored, shown
    formulas = {}

    def put_row(r, data):
        code, name, cost, qty, date, time, discount, maker, shelf = data
        cells = [
            (code, None, general(code), general(code)),
            (name, None, name, name),
            (cost, PRICE_FMT, general(cost), grouped(cost, 2)),
            (qty, None, general(qty), general(qty)),
            (date, DATE_FMT, str(excel_serial(date)), date.strftime("%d.%m.%Y")),
            (time, TIME_FMT, general(time), hhmm(time)),
            (discount, PERCENT_FMT, general(discount), "%d%%" % int(discount * 100 + 0.5)),
        ]
        for col, (value, fmt, stored, shown) in enumerate(cells, start=1):
            c = price.cell(row=r, column=col, value=value)
            if fmt:
                c.number_format = fmt
            expected.append(("Прайс", c.coordinate, stored, shown))
        total = round(cost * qty, 2)
        c = price.cell(row=r, column=8, value="=C%d*D%d" % (r, r))
        c.number_format = MONEY_FMT
        formulas[c.coordinate] = total
        expected.append(("Прайс", c.coordinate, general(total), grouped(total, 2) + " р."))
        for col, text in ((9, maker), (10, shelf)):
            if text:
                c = price.cell(row=r, column=col, value=text)
                expected.append(("Прайс", c.coordinate, text, text))

    r = FIRST_DATA_ROW
    for data in ROWS_BEFORE_GAP:
        put_row(r, data)
        r += 1
    r += GAP_ROWS
    for data in ROWS_AFTER_GAP:
        put_row(r, data)
        r += 1

    stock = wb.create_sheet("Остатки")
    stock["A1"] = "Код"
    stock["B1"] = "Остаток"
    for i, (code, qty) in enumerate([(1001, 7), (1003, 0), (1008, 12)], start=2):
        stock.cell(row=i, column=1, value=code)
        stock.cell(row=i, column=2, value=qty)
    wb.create_sheet("Пустой")
    wb.active = 1  # the second sheet is the one that opens

    buf = io.BytesIO()
    wb.save(buf)
    return patch(buf.getvalue(), formulas), expected


def patch(xlsx, formulas):
    """Adds the cached results of the formulas (openpyxl writes none) and an empty text
    cell below and right of the table, as spreadsheets leave after a cleared cell."""
    src = zipfile.ZipFile(io.BytesIO(xlsx))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                text = data.decode("utf-8")
                for ref, value in formulas.items():
                    text, n = re.subn(r'(<c r="%s"[^>]*>(?:<f>[^<]*</f>))<v\s*/?>(?:</v>)?' % ref,
                                      r"\g<1><v>%s</v>" % repr(value), text)
                    assert n == 1, ref
                text = text.replace("</sheetData>",
                                    '<row r="20"><c r="L20" t="inlineStr"><is><t></t></is></c></row></sheetData>')
                text = re.sub(r'<dimension ref="[^"]*"/>', '<dimension ref="A1:L20"/>', text)
                data = text.encode("utf-8")
            dst.writestr(item, data)
    return out.getvalue()


def libreoffice_shown(xlsx_path, workdir):
    """Texts LibreOffice shows for the first sheet's cells, by reference.

    LibreOffice runs in the work folder, with its temporary files there too: what it or the
    libraries it loads write into their current or temporary folder (a security library's
    module list) must not land in the tree, nor at the root when TMPDIR is empty."""
    profile = "file://" + os.path.join(workdir, "profile")
    subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to",
                    "csv:Text - txt - csv (StarCalc):9,34,76,1,,1049,false,true,true",
                    "--outdir", workdir, xlsx_path],
                   check=True, capture_output=True, cwd=workdir, env=dict(os.environ, LANG="ru_RU.UTF-8", TMPDIR=workdir))
    shown = {}
    with open(os.path.join(workdir, "price.csv"), encoding="utf-8") as f:
        for r, row in enumerate(csv.reader(f, delimiter="\t"), start=1):
            for c, text in enumerate(row, start=1):
                shown[openpyxl.utils.get_column_letter(c) + str(r)] = text
    return shown


def main():
    xlsx, expected = build()
    xlsx_path = os.path.join(HERE, "price.xlsx")
    with open(xlsx_path, "wb") as f:
        f.write(xlsx)
    if shutil.which("soffice"):
        with tempfile.TemporaryDirectory() as tmp:
            shown = libreoffice_shown(xlsx_path, tmp)
            bad = [(ref, want, shown.get(ref)) for sheet, ref, _, want in expected if shown.get(ref) != want]
            if bad:
                for ref, want, got in bad:
                    print("%s: expected %r, LibreOffice shows %r" % (ref, want, got), file=sys.stderr)
                sys.exit(1)
            profile = "file://" + os.path.join(tmp, "profile")
            subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", "xls",
                            "--outdir", tmp, xlsx_path], check=True, capture_output=True, cwd=tmp,
                           env=dict(os.environ, TMPDIR=tmp))
            shutil.copyfile(os.path.join(tmp, "price.xls"), os.path.join(HERE, "price.xls"))
            resaved = os.path.join(tmp, "lo")
            subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to",
                            "xlsx:Calc MS Excel 2007 XML", "--outdir", resaved, xlsx_path],
                           check=True, capture_output=True, cwd=tmp, env=dict(os.environ, TMPDIR=tmp))
            shutil.copyfile(os.path.join(resaved, "price.xlsx"), os.path.join(HERE, "price_lo.xlsx"))
    else:
        print("soffice not found: price.xls, price_lo.xlsx and the LibreOffice check are left as they are",
              file=sys.stderr)
    with open(os.path.join(HERE, "price_expected.tsv"), "w", encoding="utf-8", newline="\n") as f:
        f.write("sheet\tcell\tstored\tshown\n")
        for row in expected:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()

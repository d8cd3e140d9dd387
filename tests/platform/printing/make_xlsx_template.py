"""Writes the price-list template the template report tests fill: a merged title,
named values, a one-row master band with a bold cell and a total below it, a two-row
detail band with a merged cell, a print area and a second sheet that must stay as it is."""
import sys

import openpyxl
from openpyxl.styles import Border, Font, PatternFill, Side
from openpyxl.workbook.defined_name import DefinedName

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Прайс"
thin = Side(style="thin")

ws["A1"] = "Прайс-лист #.Фирма# на #.Current_Date#"
ws["A1"].font = Font(bold=True, size=14)
ws["A1"].fill = PatternFill("solid", fgColor="FFFF00")
ws.merge_cells("A1:C1")
ws["A2"] = "#.Дата#"
ws["B2"] = "#.ДатаОбъект#"
ws["C2"] = "#.Current_Date#"
for col, text in zip("ABC", ("Код", "Наименование", "Цена")):
    ws[col + "4"] = text
    ws[col + "4"].border = Border(bottom=thin)
ws["A5"] = "##Dataset##ID"
ws["B5"] = "##Dataset##NAME"
ws["B5"].font = Font(bold=True)
ws["C5"] = "##Dataset##PRICE"
ws["C5"].number_format = "0.00"
ws["D5"] = "=C5*2"
ws.row_dimensions[5].height = 21
ws["A6"] = "Итого"
ws["C6"] = "=SUM(C5:C5)"
ws["A8"] = "##SubDataset##LINE"
ws["B8"] = "Товар: ##SubDataset##GOOD (##Dataset##NAME)"
ws["A9"] = "##SubDataset##NOTE"
ws.merge_cells("A9:B9")
ws["A11"] = "Конец"
ws["B11"] = "=A11"
ws.print_area = "A1:D11"

other = wb.create_sheet("Справка")
other["A1"] = "Не трогать"
other["A2"] = 5
other["A3"] = "=A2*3"
other["B1"] = "Цена за #"

wb.defined_names.append(DefinedName("__Dataset__", attr_text="'Прайс'!$5:$5"))
wb.defined_names.append(DefinedName("__SubDataset__", attr_text="'Прайс'!$A$8:$XFD$9"))
wb.save(sys.argv[1])

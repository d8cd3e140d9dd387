// The script module of the string library: conversions and code pages, tolerant
// parsers, padding, templates, transliteration, e-mail address lists, Base64 and
// hex, hashes, the append-with-delimiter family and the counters of the user
// interface (deferred calls, desktop alerts, wait windows).
//
// A Char parameter takes the first character of the text passed (#0 for an
// empty text); a Null string reads as empty; var parameters are written back.
// "ANSI" byte strings are Windows-1251 bytes held one character per byte.
#include "scripting/FsFuncUnit.h"

#include "core/ActiveProcessUnit.h"
#include "core/kwCodePageUtils.h"
#include "core/kwCryptUnit.h"
#include "core/kwHash.h"
#include "core/kwMailAddress.h"
#include "core/kwMoneyText.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "core/kwWebEncode.h"
#include "platform/rtl/CodePages.h"
#include "platform/script/SystemLibrary.h"

#include <QBuffer>
#include <QHash>

namespace {

using kw::TDateTime;
using kw::Variant;
using kw::fsfunc::CharArg;
using kw::fsfunc::FsDeclaration;
using kw::script::ScriptStream;
using kw::script::ScriptStringList;
using kw::script::vInt;

// Each row holds a Pascal declaration, a category and a description. The module constructor
// registers the rows in this order, and callStrings finds the code by function name in the table
// that handlers() builds. A new function therefore needs two entries: a row here and a handler
// under its name in capitals. Argument numbers in the handlers count the parameters of these
// declarations from 0.
const FsDeclaration kStringDeclarations[] = {
    {R"kw(function MoneyText(Value: double; OkPunct: boolean = true; OkDigits: boolean = true; OkNullKop: boolean = false; OkCurrText: boolean = true; Pol: integer = 1; Separator: string = '') :string)kw", R"kw(Strings(Dovral))kw", R"kw(Возвращает сумму прописью.)kw"},
    {R"kw(function kwFormatDateTime(Format :string; DT :TDateTime; NullValue :string = ''; DateSep :char = #0) :string;)kw", R"kw(Strings(Dovral))kw", R"kw(Форматировать дату/время с контролем нулевого значения)kw"},
    {R"kw(function IsDigit(Value: char): boolean)kw", R"kw(Strings(Dovral))kw", R"kw(char is Digit)kw"},
    {R"kw(function IsAlphaDigit(Value: char; OnlyAlpha: boolean = false; OnlyUpper: boolean = false): boolean)kw", R"kw(Strings(Dovral))kw", R"kw(Char is Alpha or digit)kw"},
    {R"kw(function ConversionString(const str: string; Conversion: ConversionTypes): string)kw", R"kw(Strings(Dovral))kw", R"kw(Конвертировать строку (ANSI<->OEM).)kw"},
    {R"kw(function AnsiToUtf8(const S: string): String)kw", R"kw(Strings(Dovral))kw", R"kw(Ansi -> Utf8)kw"},
    {R"kw(function Utf8ToAnsi(const S: string): String)kw", R"kw(Strings(Dovral))kw", R"kw(Utf8 -> Ansi)kw"},
    {R"kw(function UTF8ToString(const Source: string):string)kw", R"kw(Strings(Dovral))kw", R"kw(Utf8 -> String - альтернативный способ)kw"},
    {R"kw(function StringToUTF8(const Source: string):string)kw", R"kw(Strings(Dovral))kw", R"kw(String -> Utf8 - альтернативный способ)kw"},
    {R"kw(function StringOfChar(ch :char; count :integer): string)kw", R"kw(Strings(Dovral))kw", R"kw(Создать строку из символов)kw"},
    {R"kw(function GetWord(const Str: string; First: integer; SpaceChars: string = ' '#13#9; LeftTrim: boolean =true): string)kw", R"kw(Strings(Dovral))kw", R"kw(Взять слово из строки)kw"},
    {R"kw(function AnsiUpperCase(const Source: string): string)kw", R"kw(Strings(Dovral))kw", R"kw(Перевести строку в верхний регистр, с учетом локали.)kw"},
    {R"kw(function AnsiPos(const Substr, S: string): Integer)kw", R"kw(Strings(Dovral))kw", R"kw(Найти подстроку в строке, с учетом локали.)kw"},
    {R"kw(function AnsiLowerCase(const Source: string): string)kw", R"kw(Strings(Dovral))kw", R"kw(Перевести строку в нижний регистр, с учетом локали.)kw"},
    {R"kw(function IncludeTrailingPathDelimiter(Const S: String) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Добавить разделитель \ в конец строки)kw"},
    {R"kw(function ExcludeTrailingPathDelimiter(Const S: String) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Удалить разделитель \ в конце строки)kw"},
    {R"kw(function TransToRusChars(const Value: string; toUpper :boolean): string)kw", R"kw(Strings(Dovral))kw", R"kw(Транслировать латиницу в кириллицу)kw"},
    {R"kw(function TransToLatChars(const Value: string; toUpper: boolean): string)kw", R"kw(Strings(Dovral))kw", R"kw(Транслировать кириллицу в латиницу)kw"},
    {R"kw(function Coalesce_String(const Value1: string;const Value2: string;const Value3: string='';const Value4: string='';const Value5: string='') :string )kw", R"kw(Strings(Dovral))kw", R"kw(Вернуть самое первую ненулевую строку)kw"},
    {R"kw(function QuotedStr(Mess: string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Взять строку в одинарные кавычки)kw"},
    {R"kw(function QuotedString(Mess: string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Взять строку в одинарные кавычки)kw"},
    {R"kw(function StrToDateProtected(Value: string): TDateTime)kw", R"kw(Strings(Dovral))kw", R"kw(Защищенный от ошибок перевод строки в дату)kw"},
    {R"kw(function StrToDateTimeProtected(Value: string): TDateTime)kw", R"kw(Strings(Dovral))kw", R"kw(Защищенный от ошибок перевод строки в дату-время)kw"},
    {R"kw(function StrToTimeProtected(Value: string): TDateTime)kw", R"kw(Strings(Dovral))kw", R"kw(Защищенный от ошибок перевод строки во время)kw"},
    {R"kw(function StrToFloatProtected(Value: string): double)kw", R"kw(Strings(Dovral))kw", R"kw(Защищенный от ошибок перевод строки в число с плавающей точкой)kw"},
    {R"kw(function StrToIntProtected(Value: string): Integer)kw", R"kw(Strings(Dovral))kw", R"kw(Защищенный от ошибок перевод строки в целое)kw"},
    {R"kw(function StrToBoolProtected(Value: string): boolean)kw", R"kw(Strings(Dovral))kw", R"kw(Защищенный от ошибок перевод строки в булево значение)kw"},
    {R"kw(function StrToInt64Protected(Value: string): Int64)kw", R"kw(Strings(Dovral))kw", R"kw(Защищенный от ошибок перевод строки в int64)kw"},
    {R"kw(function StrCenter(const S: string; L: Integer; C: Char  = ' '): string)kw", R"kw(Strings(Dovral))kw", R"kw(Расширить строку до длины L и расположить по центру)kw"},
    {R"kw(procedure StringToList(const Str: string; List: TStrings; const Separators: string = ';'; AddValues :boolean = false; TrimStrings :boolean = false))kw", R"kw(Strings(Dovral))kw", R"kw(Разложить строку на строки с учетом сепаратора)kw"},
    {R"kw(function ListToString(List :TStrings; const Separator :string = ';') :string)kw", R"kw(Strings(Dovral))kw", R"kw(Собрать значения списка в строку с указанным разделителем)kw"},
    {R"kw(function StrPadLeft(const S: string; Len: Integer; C: Char = ' ' ): string)kw", R"kw(Strings(Dovral))kw", R"kw(Расширить строку до длины L и расположить слева)kw"},
    {R"kw(function StrPadRight(const S: string; Len: Integer; C: Char = ' ' ): string)kw", R"kw(Strings(Dovral))kw", R"kw(Расширить строку до длины L и расположить справа)kw"},
    {R"kw(function StringReplace(const S, OldPattern, NewPattern: string; ReplaceAll :boolean = false; IgnoreCase :boolean = false): string)kw", R"kw(Strings(Dovral))kw", R"kw(Замена в части строки)kw"},
    {R"kw(function GetOrdASCII(ch :char) :byte)kw", R"kw(Strings(Dovral))kw", R"kw(Вернуть ASCII-код символа)kw"},
    {R"kw(function GetOrd866(ch :char) :byte)kw", R"kw(Strings(Dovral))kw", R"kw(Вернуть 866-код символа)kw"},
    {R"kw(function GetOrdKoi8(ch :char) :byte)kw", R"kw(Strings(Dovral))kw", R"kw(Вернуть Koi8-r -код символа)kw"},
    {R"kw(function kwCurrToStrF(Value: Currency; const ParDecimalSeparator: string = '?'; const ParCurrencyString: string = '?'; const parthousandSeparator: string = '?'; ParCurrencyDecimals: integer = 2): string)kw", R"kw(Strings(Dovral))kw", R"kw(Число в строку)kw"},
    {R"kw(function kwFloatToStr(Value: Double): string)kw", R"kw(Strings(Dovral))kw", R"kw(Число в строку, с точкой в качестве разделителя дробной и без разделителя тысяч)kw"},
    {R"kw(function kwFormatFloat(FormatStr :string; Value :Double) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Форматированный вывод числа в строку, разделитель дробной будет заменен на точку)kw"},
    {R"kw(function DeleteSpaces(const Value: string): string)kw", R"kw(Strings(Dovral))kw", R"kw(Удалить лишние пробелы и другие space-символы из строки)kw"},
    {R"kw(function StrPad (SourceValue :string; Len :integer; PadValue :string=''; LeftPad :boolean = true): string)kw", R"kw(Strings(Dovral))kw", R"kw(Обрезает строку до длины Len, либо слева|справа, в зависимости от LeftPad,  добавляет символов из строки PadValue)kw"},
    {R"kw(function StrLPad(SourceValue :string; Len :integer; PadValue :string='') :string)kw", R"kw(Strings(Dovral))kw", R"kw(Обрезает строку до длины Len, слева добавляет символов из строки PadValue)kw"},
    {R"kw(function StrRPad(SourceValue :string; Len :integer; PadValue :string='') :string)kw", R"kw(Strings(Dovral))kw", R"kw(Обрезает строку до длины Len, справа добавляет символов из строки PadVAlue)kw"},
    {R"kw(function StrInTemplateList(List: TStrings; const Str: string; CaseSensitive: boolean = false; Symb: char = '%'): boolean)kw", R"kw(Strings(Dovral))kw", R"kw(Проверить строку на наличие шаблонов, задаваемых списком)kw"},
    {R"kw(function StrInTemplate(const TempStr: string; pStr: string; CaseSensitive: boolean = false; Symb: char = '%'; Delimiter: char = #0): boolean)kw", R"kw(Strings(Dovral))kw", R"kw(Проверить строку на наличие шаблона, задаваемого в строке TempStr)kw"},
    {R"kw(function EncodeXHTML(const ASource: String): String)kw", R"kw(Strings(Dovral))kw", R"kw(Перевести строку в корректную с точки зрения HTML и XML)kw"},
    {R"kw(function DecodeXHtml(const ASource: String): String)kw", R"kw(Strings(Dovral))kw", R"kw(Перевести спец.символы строки HTML или XML в обычные)kw"},
    {R"kw(function URLString( Value :string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Перевести строку в URL)kw"},
    {R"kw(function URLToIDNA(const URL: string): string)kw", R"kw(Strings(Dovral))kw", R"kw(Перевести строку в IDNA-формат (убрать кириллицы из имени хоста и домена))kw"},
    {R"kw(function EncryptString(const Text :string; const Password :string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Закриптовать строку)kw"},
    {R"kw(function DecryptString(Const Text :string; const Password :string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Раскриптовать строку)kw"},
    {R"kw(function NextStr(const Value: string; FirstSymbol: integer; MaxLength: integer; DefaultLength: integer; LocParams:  LocalizeParams = lpAll): string)kw", R"kw(Strings(Dovral))kw", R"kw(Вернуть следующее значение для строковой переменной)kw"},
    {R"kw(function BitesToStrGOST(Value :int64) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Перевести байты в строку с указанием мебагайт и килобайт)kw"},
    {R"kw(function LastPos( Substr :string; SourceString :string) :integer)kw", R"kw(Strings(Dovral))kw", R"kw(Найти последнее вхождение Subst в SourceString)kw"},
    {R"kw(function ReverseString(const AText: string): string;)kw", R"kw(Strings(Dovral))kw", R"kw(Перевернуть строку)kw"},
    {R"kw(procedure AddString(Var Value :string; AddValue :String; Delimiter :string = ''))kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель Delimiter (аналог IncStr))kw"},
    {R"kw(function  AddStringF(const Value :string; AddValue :string; Delimiter :string = '') :string)kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель Delimiter, исполнение в виде функции (аналог IncStrF))kw"},
    {R"kw(procedure IncStr(Var Value :string; AddValue :String; Delimiter :string = ''))kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель Delimiter, вернуть значение в параметре Value (аналог AddString))kw"},
    {R"kw(function  IncStrF(const Value :string; AddValue :string; Delimiter :string = '') :string)kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель Delimiter, исполнение в виде функции (аналог AddStringF))kw"},
    {R"kw(procedure AddStringCR(Var Value :string; AddValue :string))kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - перенос строки)kw"},
    {R"kw(function  AddStringCRF(const Value :string; AddValue :string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - перенос строки)kw"},
    {R"kw(procedure IncStrCR(Var Value :string; AddValue :string))kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - перенос строки)kw"},
    {R"kw(function  IncStrCRF(const Value :string; AddValue :string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - перенос строки)kw"},
    {R"kw(procedure AddStringCOMMA(Var Value :string; AddValue :string))kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - запятую)kw"},
    {R"kw(function  AddStringCOMMAF(const Value :string; AddValue :string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - запятую)kw"},
    {R"kw(procedure IncStrCOMMA(Var Value :string; AddValue :string))kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - запятую)kw"},
    {R"kw(function  IncStrCOMMAF(const Value :string; AddValue :string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - запятую)kw"},
    {R"kw(procedure AddStringSEMICOLON(Var Value :string; AddValue :string))kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - точку с запятой)kw"},
    {R"kw(function  AddStringSEMICOLONF(const Value :string; AddValue :string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - точку с запятой)kw"},
    {R"kw(procedure IncStrSEMICOLON(Var Value :string; AddValue :string))kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - точку с запятой)kw"},
    {R"kw(function  IncStrSEMICOLONF(const Value :string; AddValue :string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Добавить к строке, используя разделитель - точку с запятой)kw"},
    {R"kw(function GetSubstring(const Value :string; Index :integer; const Delimiter :string = #13#10) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Найти подстроку № Index в строке Value, используя разделитель Delimiter)kw"},
    {R"kw(procedure SetSubstring(var StrValue :string; Index :integer; const SubstrValue :string; const Delimiter :string =#13#10))kw", R"kw(Strings(Dovral))kw", R"kw(Создать подстроку под указанноым номером 1.. в наборе с указанным разделителем. Если нет разделителей, то добавить)kw"},
    {R"kw(function  SetSubstring1(const StrValue :string; Index :integer; const SubstrValue :string; const Delimiter :string =#13#10) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Создать подстроку под указанноым номером 1.. в наборе с указанным разделителем. Если нет разделителей, то добавить - альтернативный вызов)kw"},
    {R"kw(function ProcessStackCount)kw", R"kw(Dialogs(Dovral))kw", R"kw(Получить количество активных процессов, в том числе вызванных окнами-хинтами)kw"},
    {R"kw(Procedure CloseHints)kw", R"kw(Dialogs(Dovral))kw", R"kw(Закрыть принудительно все окна-хинты)kw"},
    {R"kw(function GetHintsCount:integer)kw", R"kw(Dialogs(Dovral))kw", R"kw(Вернуть количество активных окон-хинтов)kw"},
    {R"kw(function HintsCount:integer)kw", R"kw(Dialogs(Dovral))kw", R"kw(Cиноним GetHintsCount)kw"},
    {R"kw(function GetWaitFormCount:integer)kw", R"kw(Dialogs(Dovral))kw", R"kw(Вернуть количество активных wait-форм)kw"},
    {R"kw(function WaitFormCount:integer)kw", R"kw(Dialogs(Dovral))kw", R"kw(Cиноним GetWaitFormCount)kw"},
    {R"kw(function CreateGUIDString(WithBrackets :boolean = true) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Сгенерировать GUID в виде строки)kw"},
    {R"kw(procedure EMailAddressDecode(const Text :string; var Name,Address :string; RecNumber :integer = 0))kw", R"kw(Strings(Dovral))kw", R"kw(Раскодировать адрес эл.почты (если несколько, то взять первый)kw"},
    {R"kw(procedure EMailAddressDecode1(const Text :string; var Name,Address,User,Domain :string; RecNumber :integer = 0))kw", R"kw(Strings(Dovral))kw", R"kw(Раскодировать адрес эл.почты (если несколько, то взять первый)kw"},
    {R"kw(procedure EMailAddressesDecode(const Text :string; Addresses :TSTrings; Names : TStrings = nil; Users :TStrings = nil; Domains :TStrings = nil))kw", R"kw(Strings(Dovral))kw", R"kw(Раскодировать набор адресов эл.почты)kw"},
    {R"kw(function EMailAddressGetName(const Text :string; RecNumber :integer = 0) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Взять имя из адреса эл.почты)kw"},
    {R"kw(function EMailAddressGetAddress(const Text :string; RecNumber :integer = 0) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Взять адрес из адреса эл.почты)kw"},
    {R"kw(function EMailAddressGetDomain(const Text :string; RecNumber :integer = 0) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Взять домен из адреса эл.почты)kw"},
    {R"kw(function EMailAddressGetUser(const Text :string; RecNumber :integer = 0) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Взять юзера из адреса эл.почты)kw"},
    {R"kw(function EMailAddressEncode(const Name :string; Address :string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Закодировать адрес эл.почты)kw"},
    {R"kw(function EMailAddressEncode1(const Name :string; Domain :string; User :string ) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Закодировать адрес эл.почты)kw"},
    {R"kw(procedure EMailAddressesSplit(const Text :string; AddressList :TStrings))kw", R"kw(Strings(Dovral))kw", R"kw(Раскодировать набор адресов эл.почты)kw"},
    {R"kw(function EMailAddressesMerge(AddressList :TStrings) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Раскодировать набор адресов эл.почты)kw"},
    {R"kw(function StringInList(const Value :string; const ListValue :string; const Separators :string; TrimStrings :boolean = true; IgnoreCase :boolean = false) :boolean)kw", R"kw(Strings(Dovral))kw", R"kw(Определить, является подстрока Value элементом набора строк в ListValue, разделенных одним из перечисленных в Separators разделителем)kw"},
    {R"kw(function StringInList1(const Value :string; const ListValue :string; const Separators :array of string; TrimStrings :boolean = true; IgnoreCase :boolean = false) :boolean)kw", R"kw(Strings(Dovral))kw", R"kw(Определить, является подстрока Value элементом набора строк в ListValue, разделенных одним из перечисленных в Separators разделителем)kw"},
    {R"kw(procedure EncodeStream(Input, Output: TStream))kw", R"kw(Strings(Dovral))kw", R"kw(Закодировать стрим в Base64)kw"},
    {R"kw(procedure DecodeStream(Input, Output: TStream))kw", R"kw(Strings(Dovral))kw", R"kw(Раскодировать стрим из Base64)kw"},
    {R"kw(function  EncodeString(const Value: string; DeleteEOL :boolean = true): string)kw", R"kw(Strings(Dovral))kw", R"kw(Закодировать строку в Base64)kw"},
    {R"kw(function  DecodeString(const Input: string): string)kw", R"kw(Strings(Dovral))kw", R"kw(Раскодировать строку из Base64)kw"},
    {R"kw(function StringToHex(const Value :string; const InsertDelimiter :boolean = false) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Закодировать строку в HEX-формате)kw"},
    {R"kw(function HexToString(const Value :string) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Раскодировать строку из HEX-формата)kw"},
    {R"kw(function ByteToHex(const Value :byte) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Перевести байт в строку hex (2 символа))kw"},
    {R"kw(function HexToByte(Value :string) :byte)kw", R"kw(Strings(Dovral))kw", R"kw(Перевести Hex-строку (только первый символ) в байт)kw"},
    {R"kw(function IntToHex(Value: Int64; Digits: Integer): string)kw", R"kw(Strings(Dovral))kw", R"kw(Число в формат бинарный формат)kw"},
    {R"kw(function GetHashSHA256(Stream :tStream; Size :int64 = 0) :string)kw", R"kw(Strings(Dovral))kw", R"kw(Получить хэш-сумму SHA256 для потока)kw"},
    {R"kw(function GetHashKW(Value :string; SectionsCount :byte =3) :Int64)kw", R"kw(Mathematical(Dovral))kw", R"kw(Получить хэш-сумму строки по собственному алгоритму)kw"},
};


using Handler = std::function<Variant(TfsMethodHelper &)>;

// A string argument; Null reads as an empty text.
QString text(TfsMethodHelper &h, int i)
{
    // Empty and Null are both caught before toStr, so the handlers get an empty text for them
    // whatever toStr would make of such a value.
    const Variant &v = h.Params(i);
    return v.isEmptyOrNull() ? QString() : kw::script::toStr(v);
}

// The result can be null, and the caller decides what that means: requiredList raises an error,
// StrInTemplateList works with an empty list, and EMailAddressesDecode leaves that output out.
ScriptStringList *listArg(TfsMethodHelper &h, int i)
{
    return h.asObject<ScriptStringList>(i);
}

// A list argument that must be given.
ScriptStringList &requiredList(TfsMethodHelper &h, int i, const char *function)
{
    // The function name goes into the message, so the script's author can see which call lacked
    // its list. The dereference at the end relies on raiseError not returning.
    ScriptStringList *list = listArg(h, i);
    if (!list)
        kw::script::raiseError(QStringLiteral("Не указан список в функции %1").arg(QString::fromLatin1(function)));
    return *list;
}

// Replaces the lines of a script list (the objects of lines kept stay with them).
void setLines(ScriptStringList &list, const QStringList &lines)
{
    // The smaller of the old and new line counts limits the objects that may stay. With 5 lines
    // and 5 objects, 3 new lines cut the objects to 3, while 8 new lines leave all 5. Objects stay
    // by index and not by text, so the object at index 0 then belongs to whatever line is now
    // first. The object array may be shorter than the lines and is not grown here.
    const qsizetype kept = std::min(list.items.size(), lines.size());
    // This assignment has to follow the computation of kept, which needs the old line count.
    list.items = lines;
    if (list.objects.size() > size_t(kept))
        list.objects.resize(size_t(kept));
}

// Like requiredList, but for streams: the error carries the class name EStreamError, and the
// reference returned is bound to an object that exists.
ScriptStream &requiredStream(TfsMethodHelper &h, int i)
{
    ScriptStream *s = h.asObject<ScriptStream>(i);
    if (!s)
        kw::script::raiseError(QStringLiteral("Поток не указан"), QStringLiteral("EStreamError"));
    return *s;
}

// The Windows-1251 bytes of a text held one character per byte, and back.
QByteArray ansiBytes(const QString &s)
{
    // Used where a script's text really stands for raw bytes, as in Utf8ToAnsi; ansiText goes the
    // other way for byte results handed to a script.
    return kw::toWin1251(s);
}

QString ansiText(const QByteArray &bytes)
{
    return kw::fromWin1251(bytes);
}

// Base64 decoding that ignores line breaks and blanks and refuses anything else.
QByteArray decodeBase64(const QByteArray &input)
{
    // Blanks and line breaks are dropped first because the strict decoding below would stop at
    // them, and encodeBase64Lines itself puts a CR LF between its lines.
    QByteArray compact;
    compact.reserve(input.size());
    for (char c : input)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            compact.append(c);
    // The strict option makes the decoder report a foreign character instead of skipping it. The
    // length test adds what the decoder lets pass, a missing padding: "QQ==" gives the one byte
    // "A", while "QQ" has length 2 and is refused. An empty input has length 0 and gives an empty
    // result.
    const auto r = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!r || (compact.size() % 4) != 0)
        kw::script::raiseError(QStringLiteral("Неверный формат данных Base64"), QStringLiteral("EConvertError"));
    return *r;
}

// Base64 in lines of 76 characters, with CR LF between the lines and none after the last. 57 bytes
// give 76 characters on a single line; 58 bytes give 80 characters, so the output is 76, a CR LF
// and 4 more, 82 in all.
QByteArray encodeBase64Lines(const QByteArray &bytes)
{
    const QByteArray b64 = bytes.toBase64();
    QByteArray out;
    // Room for the text plus two bytes per 76 characters, which is where the 38 comes from; the 2
    // on top covers the rounding down.
    out.reserve(b64.size() + b64.size() / 38 + 2);
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        if (i > 0)
            out.append("\r\n");
        // mid stops at the end of the data, so the last, shorter line needs no case of its own.
        out.append(b64.mid(i, 76));
    }
    return out;
}

// A count of zero or less gives an empty text. The padding functions rely on this: they pass the
// wanted length minus the present one, which is negative for a text that is already too long.
QString fill(QChar c, qsizetype n)
{
    return n > 0 ? QString(n, c) : QString();
}

// Texts longer than Len stay as they are.
QString padLeft(const QString &s, qsizetype len, QChar c)
{
    // The filler goes in front, so the text ends up at the right edge: "7" padded to 3 with "0"
    // becomes "007".
    return fill(c, len - s.size()) + s;
}

// The mirror of padLeft: the filler follows the text, so "7" padded to 3 with "0" becomes "700". A
// longer text is not cut here either.
QString padRight(const QString &s, qsizetype len, QChar c)
{
    return s + fill(c, len - s.size());
}

QString center(const QString &s, qsizetype len, QChar c)
{
    // The number of filler characters still needed. When it is odd, the extra one goes to the
    // right: "abc" centred in 6 has n = 3, so 1 character goes before the text and 2 after it.
    const qsizetype n = len - s.size();
    if (n <= 0)
        return s;
    return fill(c, n / 2) + s + fill(c, n - n / 2);
}

QString replaceText(const QString &s, const QString &oldPattern, const QString &newPattern, bool all, bool ignoreCase)
{
    // An empty pattern is found at every position without moving the search on, so replacing all
    // occurrences would never end; the text is returned unchanged instead.
    if (oldPattern.isEmpty())
        return s;
    const Qt::CaseSensitivity cs = ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QString out;
    // The search runs over the source text and not over the output, so inserted text is not
    // searched again. Replacing "a" by "aa" in "aa" gives "aaaa" and stops.
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = s.indexOf(oldPattern, from, cs);
        if (at < 0)
            break;
        // Copies the stretch between the previous match and this one, then puts the new text in
        // place of the match.
        out += QStringView(s).mid(from, at - from);
        out += newPattern;
        // Continues behind the whole match, so matches do not overlap: replacing "aa" by "b" in
        // "aaa" gives "ba".
        from = at + oldPattern.size();
        if (!all)
            break;
    }
    // Adds what follows the last match. With no match, from is still 0 and this is the whole text;
    // with a single replacement it is everything after the first match.
    out += QStringView(s).mid(from);
    return out;
}

// Reverses the characters, keeping surrogate pairs in order.
QString reversed(const QString &s)
{
    QString out;
    out.reserve(s.size());
    // i is the number of characters not yet copied, so the next one to take is at i - 1. Each
    // branch lowers i itself, by 1 or by 2, which is why the loop header has no step.
    for (qsizetype i = s.size(); i > 0;) {
        // A low surrogate with a high one before it is one character in two units. They are
        // appended in their original order, since swapping them would make invalid UTF-16. The
        // test i >= 2 keeps the index i - 2 within the text. A surrogate without its partner is
        // moved like an ordinary character.
        if (i >= 2 && s[i - 1].isLowSurrogate() && s[i - 2].isHighSurrogate()) {
            out += s[i - 2];
            out += s[i - 1];
            i -= 2;
        } else {
            out += s[--i];
        }
    }
    return out;
}

// A trailing path delimiter: the one the path already uses, "/" otherwise.
QString includeDelimiter(const QString &s)
{
    if (s.endsWith(u'/') || s.endsWith(u'\\'))
        return s;
    // The separator that occurs last decides. In "C:\Data" the backslash is at 2 and the slash is
    // absent (-1), so a backslash is added; in "C:\Data/x" the slash comes later and wins. With
    // neither present both are -1, the comparison fails and "/" is used, which also holds for an
    // empty path.
    const qsizetype slash = s.lastIndexOf(u'/');
    const qsizetype back = s.lastIndexOf(u'\\');
    return s + (back > slash ? QLatin1Char('\\') : QLatin1Char('/'));
}

QString excludeDelimiter(const QString &s)
{
    // Takes off one delimiter of either kind, not a run of them: "a//" becomes "a/", and a path
    // that is just "/" becomes empty.
    if (s.endsWith(u'/') || s.endsWith(u'\\'))
        return s.left(s.size() - 1);
    return s;
}

QString intToHex(qint64 value, qint64 digits)
{
    // The cast to unsigned shows a negative number in two's complement, so -1 gives sixteen F
    // digits rather than a minus sign.
    QString h = QString::number(quint64(value), 16).toUpper();
    // Digits is a minimum width: 255 with 4 gives "00FF", with 1 it stays "FF". The width is
    // capped at 32 to keep a huge argument from building a huge text; since a 64-bit number has at
    // most 16 digits, the difference stays positive.
    if (digits > h.size())
        h = fill(u'0', std::min<qint64>(digits, 32) - h.size()) + h;
    return h;
}

QString quoted(const QString &s)
{
    // Inner quotes are doubled before the outer ones are added, as Pascal and SQL literals need:
    // O'Neil becomes 'O''Neil', and an empty text becomes two quotes.
    QString q = s;
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + u'\'';
}

// Called for its check before a text is built, so that a script passing an enormous length gets
// ERangeError instead of exhausting memory. Negative counts pass, and fill turns them into no
// filler. The returned text is empty and the callers do not use it.
QString checkedBuild(qint64 count)
{
    if (count > kw::script::MaxBuiltString)
        kw::script::raiseError(QStringLiteral("Слишком длинная строка"), QStringLiteral("ERangeError"));
    return QString();
}

// The append family: Delimiter from the argument at delimIndex (-1: the fixed one).
void addAppend(QHash<QString, Handler> &t, const char *name, bool procedure, int delimIndex, const QString &fixed)
{
    // The key is put in capitals, as callStrings looks it up. The settings are captured by value
    // because the handler stays in the table long after this call, when the references passed in
    // are gone.
    t.insert(QString::fromLatin1(name).toUpper(), [procedure, delimIndex, fixed](TfsMethodHelper &h) {
        const QString delimiter = delimIndex < 0 ? fixed : text(h, delimIndex);
        if (procedure) {
            // The procedure form works on a copy of the first argument, lets IncStr change it and
            // writes it back, so the script's variable changes and the call itself yields nothing.
            // The function form below returns the new text and leaves the argument alone.
            QString value = text(h, 0);
            IncStr(value, text(h, 1), delimiter);
            h.SetParam(0, Variant(value));
            return Variant();
        }
        return Variant(IncStrF(text(h, 0), text(h, 1), delimiter));
    });
}

// The list behind an optional TStrings argument, written back after the call.
struct OptionalList
{
    // Null when the script gave no list for this output; then ptr() passes null on and store()
    // does nothing.
    ScriptStringList *target = nullptr;
    // Starts empty and is not filled from the list, so the lines the script's list had before the
    // call are replaced by store(), not added to.
    QStringList lines;
    // Points into this object, so the object has to stay in place until the call that fills the
    // lines has returned.
    QStringList *ptr() { return target ? &lines : nullptr; }
    void store()
    {
        if (target)
            setLines(*target, lines);
    }
};

// Table from function name in capitals to the code that runs it. It is built on the first call,
// shared by all scripts of the process and not changed afterwards. Each handler reads its
// arguments by index, calls the string library or a helper above, writes var parameters back with
// SetParam and returns the result; procedures return an empty Variant.
const QHash<QString, Handler> &handlers()
{
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        t.insert("MONEYTEXT", [](TfsMethodHelper &h) {
            return Variant(MoneyText(h.asFloat(0), h.asBool(1), h.asBool(2), h.asBool(3), h.asBool(4), int(h.asInt(5)),
                                     text(h, 6)));
        });
        t.insert("KWFORMATDATETIME", [](TfsMethodHelper &h) {
            return Variant(kwFormatDateTime(text(h, 0), TDateTime(h.asFloat(1)), text(h, 2), CharArg(h.Params(3))));
        });
        t.insert("ISDIGIT", [](TfsMethodHelper &h) { return Variant(IsDigit(CharArg(h.Params(0)))); });
        t.insert("ISALPHADIGIT", [](TfsMethodHelper &h) {
            return Variant(IsAlphaDigit(CharArg(h.Params(0)), h.asBool(1), h.asBool(2)));
        });
        t.insert("CONVERSIONSTRING", [](TfsMethodHelper &h) {
            // The enumeration arrives as its ordinal number, so the order of the members known to
            // the script has to agree with that of the C++ type.
            return Variant(ConversionString(text(h, 0), ConversionTypes(h.asInt(1))));
        });
        // The UTF-8 bytes are handed back as characters of Windows-1251, one per byte. The letter
        // "Я" is the bytes D0 AF in UTF-8, so the script gets the two characters "РЇ".
        t.insert("ANSITOUTF8", [](TfsMethodHelper &h) { return Variant(ansiText(text(h, 0).toUtf8())); });
        // The reverse of AnsiToUtf8: the characters are turned back into Windows-1251 bytes, and
        // these bytes are read as UTF-8, so "РЇ" becomes "Я" again.
        t.insert("UTF8TOANSI", [](TfsMethodHelper &h) { return Variant(QString::fromUtf8(ansiBytes(text(h, 0)))); });
        t.insert("UTF8TOSTRING", [](TfsMethodHelper &h) { return Variant(UTF8ToString(text(h, 0))); });
        t.insert("STRINGTOUTF8", [](TfsMethodHelper &h) { return Variant(StringToUTF8(text(h, 0))); });
        t.insert("STRINGOFCHAR", [](TfsMethodHelper &h) {
            // The count is kept in 64 bits and checked before the text is built. Zero or a
            // negative count gives an empty text.
            const qint64 n = h.asInt(1);
            checkedBuild(n);
            return Variant(fill(CharArg(h.Params(0)), n));
        });
        t.insert("GETWORD", [](TfsMethodHelper &h) {
            // A separator argument that is left out or Empty means blank, CR and tab, the same set
            // as in the declaration.
            const QString spaces = h.ParamCount() > 2 && !h.Params(2).isEmpty() ? text(h, 2) : QStringLiteral(" \r\t");
            const PositionRecord r = GetWord(text(h, 0), spaces, h.ParamCount() > 3 ? h.asBool(3) : true);
            // First serves as an output: its incoming value is not read here, and the position
            // that GetWord reports is stored in it.
            h.SetParam(1, vInt(r.Position));
            return Variant(r.Text);
        });
        // QString changes case by the Unicode rules and not by the system's locale, so the result
        // is the same on every machine. It can be longer than the source, as "ß" becomes "SS".
        t.insert("ANSIUPPERCASE", [](TfsMethodHelper &h) { return Variant(text(h, 0).toUpper()); });
        t.insert("ANSILOWERCASE", [](TfsMethodHelper &h) { return Variant(text(h, 0).toLower()); });
        t.insert("ANSIPOS", [](TfsMethodHelper &h) {
            const QString sub = text(h, 0);
            // Pascal positions start at 1 with 0 for "not found", and adding 1 to indexOf gives
            // both, since a miss is -1. The empty substring needs its own case because indexOf
            // finds it at 0, which would be reported as position 1.
            return vInt(sub.isEmpty() ? 0 : text(h, 1).indexOf(sub) + 1);
        });
        t.insert("INCLUDETRAILINGPATHDELIMITER", [](TfsMethodHelper &h) { return Variant(includeDelimiter(text(h, 0))); });
        t.insert("EXCLUDETRAILINGPATHDELIMITER", [](TfsMethodHelper &h) { return Variant(excludeDelimiter(text(h, 0))); });
        t.insert("TRANSTORUSCHARS", [](TfsMethodHelper &h) { return Variant(TransToRusChars(text(h, 0), h.asBool(1))); });
        t.insert("TRANSTOLATCHARS", [](TfsMethodHelper &h) { return Variant(TransToLatChars(text(h, 0), h.asBool(1))); });
        t.insert("COALESCE_STRING", [](TfsMethodHelper &h) {
            return Variant(Coalesce_String(text(h, 0), text(h, 1), text(h, 2), text(h, 3), text(h, 4)));
        });
        // QuotedStr and QuotedString are two names for the same function; a change to one belongs
        // in both.
        t.insert("QUOTEDSTR", [](TfsMethodHelper &h) { return Variant(quoted(text(h, 0))); });
        t.insert("QUOTEDSTRING", [](TfsMethodHelper &h) { return Variant(quoted(text(h, 0))); });
        t.insert("STRTODATEPROTECTED", [](TfsMethodHelper &h) { return Variant(StrToDateProtected(text(h, 0))); });
        t.insert("STRTODATETIMEPROTECTED", [](TfsMethodHelper &h) { return Variant(StrToDateTimeProtected(text(h, 0))); });
        t.insert("STRTOTIMEPROTECTED", [](TfsMethodHelper &h) { return Variant(StrToTimeProtected(text(h, 0))); });
        t.insert("STRTOFLOATPROTECTED", [](TfsMethodHelper &h) { return Variant(StrToFloatProtected(text(h, 0))); });
        t.insert("STRTOINTPROTECTED", [](TfsMethodHelper &h) {
            return vInt(StrToIntProtected(text(h, 0)));
        });
        t.insert("STRTOBOOLPROTECTED", [](TfsMethodHelper &h) { return Variant(StrToBoolProtected(text(h, 0))); });
        t.insert("STRTOINT64PROTECTED", [](TfsMethodHelper &h) {
            return Variant(StrToInt64Protected(text(h, 0)));
        });
        t.insert("STRCENTER", [](TfsMethodHelper &h) {
            // The wanted length is checked before any filler is built, and the same goes for
            // StrPadLeft and StrPadRight below. A length not above that of the text returns the
            // text unchanged.
            checkedBuild(h.asInt(1));
            return Variant(center(text(h, 0), h.asInt(1), CharArg(h.Params(2))));
        });
        t.insert("STRPADLEFT", [](TfsMethodHelper &h) {
            checkedBuild(h.asInt(1));
            // "Left" names the side that gets the filler, so the text itself moves to the right.
            return Variant(padLeft(text(h, 0), h.asInt(1), CharArg(h.Params(2))));
        });
        t.insert("STRPADRIGHT", [](TfsMethodHelper &h) {
            checkedBuild(h.asInt(1));
            return Variant(padRight(text(h, 0), h.asInt(1), CharArg(h.Params(2))));
        });
        t.insert("STRINGTOLIST", [](TfsMethodHelper &h) {
            ScriptStringList &list = requiredList(h, 1, "StringToList");
            // The lines are changed in a copy that starts with the present ones, which lets
            // StringToList keep them when AddValues asks for it. The script's list is touched only
            // after the parsing, by setLines, so an exception in between leaves it as it was.
            QStringList lines = list.items;
            StringToList(text(h, 0), lines, text(h, 2), h.asBool(3), h.asBool(4));
            setLines(list, lines);
            return Variant();
        });
        t.insert("LISTTOSTRING", [](TfsMethodHelper &h) {
            return Variant(ListToString(requiredList(h, 0, "ListToString").items, text(h, 1)));
        });
        t.insert("STRINGREPLACE", [](TfsMethodHelper &h) {
            // The classic form passes a set, [rfReplaceAll, rfIgnoreCase], where this one takes
            // two flags: a set value (a number, not a Boolean) is read bit by bit.
            // (JScript and C++Script hand the brackets over as an array of the members.)
            const Variant &flags = h.Params(3);
            // True when the fifth argument is left out, Empty, Null or False. If it is True, the
            // call can only mean the form with two flags, and the set reading is not tried.
            const bool noSecondFlag = h.ParamCount() < 5 || h.Params(4).isEmptyOrNull()
                                      || (h.Params(4).isBoolean() && !h.Params(4).toBool());
            // An array or a number that is not a Boolean in the fourth place is taken as a set. A
            // plain True or False goes on to the two-flag call at the end of this handler.
            if (h.ParamCount() >= 4 && noSecondFlag && (flags.isArray() || (flags.isOrdinal() && !flags.isBoolean()))) {
                // Bit 0 stands for rfReplaceAll and bit 1 for rfIgnoreCase; -1 marks a set with a
                // member that is not allowed.
                qint64 set = 0;
                if (flags.isArray()) {
                    // Here the members come one by one as ordinals and have to be gathered into
                    // bits: [0, 1] gives 1 | 2 = 3, and [1] gives 2. A repeated member changes
                    // nothing, and an empty array gives 0, which replaces the first match with
                    // regard to case.
                    const kw::VarArray &a = flags.array();
                    for (int i = a.lowBound(); i <= a.highBound(); ++i) {
                        const Variant &m = a.at(i);
                        // A text or a Boolean among the members is no valid flag and is mapped to
                        // -1, which the next test rejects together with ordinals above 1.
                        const qint64 bit = m.isOrdinal() && !m.isBoolean() ? m.toInt64() : -1;
                        // Once set is -1 it stays so: the other branch runs only while set is not
                        // negative, so a valid member after a bad one cannot hide the error.
                        if (bit < 0 || bit > 1)
                            set = -1;
                        else if (set >= 0)
                            set |= qint64(1) << bit;
                    }
                } else {
                    // The set comes as a finished bit mask: 1 replaces all, 2 ignores case, 3 does
                    // both.
                    set = flags.toInt64();
                }
                // One range check serves both sources: it catches the -1 left by a bad array
                // member as well as a number with unknown bits, such as 4.
                if (set < 0 || set > 3)
                    kw::script::raiseError(QStringLiteral("StringReplace: неверный набор флагов (допустимы rfReplaceAll, "
                                                          "rfIgnoreCase)"),
                                           QStringLiteral("ERangeError"));
                return Variant(replaceText(text(h, 0), text(h, 1), text(h, 2), set & 1, set & 2));
            }
            // The form with two separate flags, ReplaceAll and IgnoreCase.
            return Variant(replaceText(text(h, 0), text(h, 1), text(h, 2), h.asBool(3), h.asBool(4)));
        });
        t.insert("GETORDASCII", [](TfsMethodHelper &h) { return vInt(GetOrdASCII(CharArg(h.Params(0)))); });
        t.insert("GETORD866", [](TfsMethodHelper &h) { return vInt(GetOrd866(CharArg(h.Params(0)))); });
        t.insert("GETORDKOI8", [](TfsMethodHelper &h) { return vInt(GetOrdKoi8(CharArg(h.Params(0)))); });
        t.insert("KWCURRTOSTRF", [](TfsMethodHelper &h) {
            // A Null amount is replaced by a default Currency value, so toCurrency is not called
            // on Null.
            return Variant(kwCurrToStrF(h.Params(0).isEmptyOrNull() ? kw::Currency() : h.Params(0).toCurrency(), text(h, 1),
                                        text(h, 2), text(h, 3), int(h.asInt(4))));
        });
        t.insert("KWFLOATTOSTR", [](TfsMethodHelper &h) { return Variant(kwFloatToStr(h.asFloat(0))); });
        t.insert("KWFORMATFLOAT", [](TfsMethodHelper &h) { return Variant(kwFormatFloat(text(h, 0), h.asFloat(1))); });
        t.insert("DELETESPACES", [](TfsMethodHelper &h) { return Variant(DeleteSpaces(text(h, 0))); });
        t.insert("STRPAD", [](TfsMethodHelper &h) {
            // The length is checked as a 64-bit number before it is narrowed to int, so a value
            // too large for a built text is refused and not wrapped. StrLPad and StrRPad do the
            // same and differ from StrPad just in having the side fixed.
            checkedBuild(h.asInt(1));
            return Variant(StrPad(text(h, 0), int(h.asInt(1)), text(h, 2), h.asBool(3)));
        });
        t.insert("STRLPAD", [](TfsMethodHelper &h) {
            checkedBuild(h.asInt(1));
            return Variant(StrPad(text(h, 0), int(h.asInt(1)), text(h, 2), true));
        });
        t.insert("STRRPAD", [](TfsMethodHelper &h) {
            checkedBuild(h.asInt(1));
            return Variant(StrPad(text(h, 0), int(h.asInt(1)), text(h, 2), false));
        });
        t.insert("STRINTEMPLATELIST", [](TfsMethodHelper &h) {
            // Unlike StringToList, a missing list is no error here: the text is then compared with
            // an empty list of templates.
            ScriptStringList *list = listArg(h, 0);
            return Variant(StrInTemplateList(list ? list->items : QStringList(), text(h, 1), h.asBool(2),
                                             CharArg(h.Params(3))));
        });
        t.insert("STRINTEMPLATE", [](TfsMethodHelper &h) {
            return Variant(StrInTemplate(text(h, 0), text(h, 1), h.asBool(2), CharArg(h.Params(3)), CharArg(h.Params(4))));
        });
        t.insert("ENCODEXHTML", [](TfsMethodHelper &h) { return Variant(EncodeXHTML(text(h, 0))); });
        t.insert("DECODEXHTML", [](TfsMethodHelper &h) { return Variant(DecodeXHtml(text(h, 0))); });
        t.insert("URLSTRING", [](TfsMethodHelper &h) { return Variant(URLString(text(h, 0))); });
        t.insert("URLTOIDNA", [](TfsMethodHelper &h) { return Variant(URLToIDNA(text(h, 0))); });
        t.insert("ENCRYPTSTRING", [](TfsMethodHelper &h) { return Variant(EncryptString(text(h, 0), text(h, 1))); });
        t.insert("DECRYPTSTRING", [](TfsMethodHelper &h) { return Variant(DecryptString(text(h, 0), text(h, 1))); });
        t.insert("NEXTSTR", [](TfsMethodHelper &h) {
            // LocParams comes as an ordinal and is cast straight to the C++ type. The names are
            // registered for scripts in the constructor of the module below, so their order there
            // and in the C++ enumeration has to stay the same.
            return Variant(NextStr(text(h, 0), int(h.asInt(1)), int(h.asInt(2)), int(h.asInt(3)), LocalizeParams(h.asInt(4))));
        });
        t.insert("BITESTOSTRGOST", [](TfsMethodHelper &h) { return Variant(BitesToStrGOST(h.Params(0).toInt64())); });
        t.insert("LASTPOS", [](TfsMethodHelper &h) { return vInt(LastPos(text(h, 0), text(h, 1))); });
        t.insert("REVERSESTRING", [](TfsMethodHelper &h) { return Variant(reversed(text(h, 0))); });
        // These four take the delimiter from their third argument. AddString and IncStr share one
        // implementation, as do AddStringF and IncStrF.
        addAppend(t, "AddString", true, 2, QString());
        addAppend(t, "AddStringF", false, 2, QString());
        addAppend(t, "IncStr", true, 2, QString());
        addAppend(t, "IncStrF", false, 2, QString());
        // Three suffixes, two stems and the procedure and function forms give twelve entries. The
        // suffix "CR" alone, for example, yields AddStringCR, AddStringCRF, IncStrCR and
        // IncStrCRF, all joining with CR LF.
        const struct { const char *suffix; const char *delimiter; } fixed[] = {
            {"CR", "\r\n"}, {"COMMA", ","}, {"SEMICOLON", ";"}};
        for (const auto &f : fixed)
            for (const char *stem : {"AddString", "IncStr"}) {
                const QString name = QString::fromLatin1(stem) + QString::fromLatin1(f.suffix);
                // The delimiter index -1 selects the fixed delimiter, so no third argument is
                // read. The temporary byte array lives until the call ends, which is long enough
                // because addAppend makes its own key from the name.
                addAppend(t, name.toLatin1().constData(), true, -1, QString::fromLatin1(f.delimiter));
                addAppend(t, (name + u'F').toLatin1().constData(), false, -1, QString::fromLatin1(f.delimiter));
            }
        t.insert("GETSUBSTRING", [](TfsMethodHelper &h) {
            // An Empty delimiter argument means CR LF, the default of the declaration; the two
            // SetSubstring handlers repeat this rule.
            const QString delimiter = h.Params(2).isEmpty() ? QStringLiteral("\r\n") : text(h, 2);
            return Variant(GetSubstring(text(h, 0), int(h.asInt(1)), delimiter));
        });
        t.insert("SETSUBSTRING", [](TfsMethodHelper &h) {
            // The var form changes a local copy and writes it back to argument 0. SetSubstring1
            // below returns the new text instead and leaves the script's variable alone.
            QString value = text(h, 0);
            const QString delimiter = h.Params(3).isEmpty() ? QStringLiteral("\r\n") : text(h, 3);
            SetSubstring(value, int(h.asInt(1)), text(h, 2), delimiter);
            h.SetParam(0, Variant(value));
            return Variant();
        });
        t.insert("SETSUBSTRING1", [](TfsMethodHelper &h) {
            const QString delimiter = h.Params(3).isEmpty() ? QStringLiteral("\r\n") : text(h, 3);
            return Variant(SetSubstring1(text(h, 0), int(h.asInt(1)), text(h, 2), delimiter));
        });
        t.insert("PROCESSSTACKCOUNT", [](TfsMethodHelper &) { return vInt(ProcessStackCount()); });
        t.insert("CLOSEHINTS", [](TfsMethodHelper &) {
            CloseHints();
            return Variant();
        });
        t.insert("GETHINTSCOUNT", [](TfsMethodHelper &) { return vInt(GetHintsCount()); });
        // A synonym of GetHintsCount, as WaitFormCount is of GetWaitFormCount.
        t.insert("HINTSCOUNT", [](TfsMethodHelper &) { return vInt(GetHintsCount()); });
        t.insert("GETWAITFORMCOUNT", [](TfsMethodHelper &) { return vInt(GetWaitFormCount()); });
        t.insert("WAITFORMCOUNT", [](TfsMethodHelper &) { return vInt(GetWaitFormCount()); });
        t.insert("CREATEGUIDSTRING", [](TfsMethodHelper &h) {
            // An argument that is left out means a GUID with brackets, as the declaration says.
            return Variant(CreateGUIDString(h.Params(0).isEmpty() ? true : h.asBool(0)));
        });
        t.insert("EMAILADDRESSDECODE", [](TfsMethodHelper &h) {
            QString name, address;
            // The record number is argument 3, behind the two var parameters. Both outputs are
            // written back in any case, so a name or address that the decoder leaves empty clears
            // the script's variable.
            EMailAddressDecode(text(h, 0), name, address, int(h.asInt(3)));
            h.SetParam(1, Variant(name));
            h.SetParam(2, Variant(address));
            return Variant();
        });
        t.insert("EMAILADDRESSDECODE1", [](TfsMethodHelper &h) {
            QString name, address, user, domain;
            // The same scheme with two more outputs, which moves the record number to argument 5.
            EMailAddressDecode1(text(h, 0), name, address, user, domain, int(h.asInt(5)));
            h.SetParam(1, Variant(name));
            h.SetParam(2, Variant(address));
            h.SetParam(3, Variant(user));
            h.SetParam(4, Variant(domain));
            return Variant();
        });
        t.insert("EMAILADDRESSESDECODE", [](TfsMethodHelper &h) {
            // One entry each for Addresses, Names, Users and Domains, in the order of arguments 1
            // to 4; argument 0 is the text, hence the i + 1 in the loop.
            OptionalList lists[4];
            for (int i = 0; i < 4; ++i)
                lists[i].target = listArg(h, i + 1);
            // A list that was not given is passed as null. The lists of the script are filled only
            // after the decoding, in the loop below; if a script passes the same list twice, the
            // later output replaces the earlier one.
            EMailAddressesDecode(text(h, 0), lists[0].ptr(), lists[1].ptr(), lists[2].ptr(), lists[3].ptr());
            for (OptionalList &l : lists)
                l.store();
            return Variant();
        });
        t.insert("EMAILADDRESSGETNAME", [](TfsMethodHelper &h) { return Variant(EMailAddressGetName(text(h, 0), int(h.asInt(1)))); });
        t.insert("EMAILADDRESSGETADDRESS", [](TfsMethodHelper &h) {
            return Variant(EMailAddressGetAddress(text(h, 0), int(h.asInt(1))));
        });
        t.insert("EMAILADDRESSGETDOMAIN", [](TfsMethodHelper &h) {
            return Variant(EMailAddressGetDomain(text(h, 0), int(h.asInt(1))));
        });
        t.insert("EMAILADDRESSGETUSER", [](TfsMethodHelper &h) { return Variant(EMailAddressGetUser(text(h, 0), int(h.asInt(1)))); });
        t.insert("EMAILADDRESSENCODE", [](TfsMethodHelper &h) { return Variant(EMailAddressEncode(text(h, 0), text(h, 1))); });
        t.insert("EMAILADDRESSENCODE1", [](TfsMethodHelper &h) {
            return Variant(EMailAddressEncode1(text(h, 0), text(h, 1), text(h, 2)));
        });
        t.insert("EMAILADDRESSESSPLIT", [](TfsMethodHelper &h) {
            ScriptStringList &list = requiredList(h, 1, "EMailAddressesSplit");
            // As in StringToList, the split works on a copy of the present lines and the script's
            // list is updated at the end.
            QStringList lines = list.items;
            EMailAddressesSplit(text(h, 0), lines);
            setLines(list, lines);
            return Variant();
        });
        t.insert("EMAILADDRESSESMERGE", [](TfsMethodHelper &h) {
            return Variant(EMailAddressesMerge(requiredList(h, 0, "EMailAddressesMerge").items));
        });
        t.insert("STRINGINLIST", [](TfsMethodHelper &h) {
            return Variant(StringInList(text(h, 0), text(h, 1), text(h, 2), h.asBool(3), h.asBool(4)));
        });
        t.insert("STRINGINLIST1", [](TfsMethodHelper &h) {
            // Separators is declared as an array of strings, but a single text is accepted too.
            QStringList separators;
            const Variant &a = h.Params(2);
            if (a.isArray()) {
                const kw::VarArray &arr = a.array();
                // Arrays with more than one dimension are not read and leave the separators empty.
                // The bounds are asked for because a script array need not start at 0.
                if (arr.dimCount() == 1)
                    for (int i = arr.lowBound(1); i <= arr.highBound(1); ++i)
                        separators << (arr.at(i).isEmptyOrNull() ? QString() : kw::script::toStr(arr.at(i)));
            } else if (!a.isEmptyOrNull()) {
                // The whole text counts as one separator: ", " is the pair of comma and blank, not
                // a choice between the two characters.
                separators << text(h, 2);
            }
            return Variant(StringInList1(text(h, 0), text(h, 1), separators, h.asBool(3), h.asBool(4)));
        });
        t.insert("ENCODESTREAM", [](TfsMethodHelper &h) {
            // Both streams are checked before anything is read, so a missing output raises the
            // error while the input is still at its old position.
            ScriptStream &in = requiredStream(h, 0);
            ScriptStream &out = requiredStream(h, 1);
            // Encodes from the current position to the end, so a script that wants the whole
            // stream has to go to its start first. The result is written to the output in one
            // piece, in lines of 76 characters.
            out.write(encodeBase64Lines(in.read(in.size() - in.position())));
            return Variant();
        });
        t.insert("DECODESTREAM", [](TfsMethodHelper &h) {
            ScriptStream &in = requiredStream(h, 0);
            ScriptStream &out = requiredStream(h, 1);
            // The data is decoded completely before the write, so input that is not valid Base64
            // raises EConvertError and nothing reaches the output.
            out.write(decodeBase64(in.read(in.size() - in.position())));
            return Variant();
        });
        t.insert("ENCODESTRING", [](TfsMethodHelper &h) {
            return Variant(EncodeString(text(h, 0), h.Params(1).isEmpty() ? true : h.asBool(1)));
        });
        // Valid Base64 is plain ASCII, so toLatin1 loses nothing of it. The decoded bytes come
        // back as Windows-1251 text, and bad input raises EConvertError, as in DecodeStream.
        t.insert("DECODESTRING", [](TfsMethodHelper &h) { return Variant(ansiText(decodeBase64(text(h, 0).toLatin1()))); });
        t.insert("STRINGTOHEX", [](TfsMethodHelper &h) { return Variant(StringToHex(text(h, 0), h.asBool(1))); });
        t.insert("HEXTOSTRING", [](TfsMethodHelper &h) { return Variant(HexToString(text(h, 0))); });
        // The cast keeps the low eight bits, so 255 and 511 both give the text for 255.
        t.insert("BYTETOHEX", [](TfsMethodHelper &h) { return Variant(ByteToHex(std::uint8_t(h.asInt(0)))); });
        t.insert("HEXTOBYTE", [](TfsMethodHelper &h) { return vInt(HexToByte(text(h, 0))); });
        t.insert("INTTOHEX", [](TfsMethodHelper &h) { return Variant(intToHex(h.Params(0).toInt64(), h.asInt(1))); });
        t.insert("GETHASHSHA256", [](TfsMethodHelper &h) {
            ScriptStream &s = requiredStream(h, 0);
            // Size has two meanings: left out, Null, zero or negative asks for the whole stream
            // from its start; a positive number asks for that many bytes from the current
            // position.
            const qint64 size = h.Params(1).isEmptyOrNull() ? 0 : h.Params(1).toInt64();
            QByteArray bytes;
            if (size <= 0) {
                // Going back to the start makes the result independent of what the script read or
                // wrote before. In the branch for a positive size there is no such step, so there
                // the position matters.
                s.seek(0);
                bytes = s.read(s.size());
            } else {
                bytes = s.read(size);
            }
            // The hash function takes a device, so the bytes are wrapped in one. QBuffer works on
            // the array itself and not on a copy, so the array has to outlive it, and it must be
            // opened before it can be read.
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            return Variant(GetHashSHA256(buffer));
        });
        t.insert("GETHASHKW", [](TfsMethodHelper &h) {
            // The default of 3 applies when the argument is left out. Values outside 1 to 7 raise
            // an error and are not clipped, since a silently changed number of sections could give
            // a hash the script did not ask for.
            const qint64 sections = h.Params(1).isEmpty() ? 3 : h.asInt(1);
            if (sections < 1 || sections > 7)
                kw::script::raiseError(QStringLiteral("Параметр SectionsCount в функции GetHashKW должен быть из диапазона ")
                                       + QString::number(1) + QStringLiteral("..") + QString::number(7));
            return Variant(qint64(GetHashKW(text(h, 0), int(sections))));
        });
        return t;
    }();
    return table;
}

// The entry point for every function of this module: it picks the handler by name and runs it with
// the caller's arguments.
Variant callStrings(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName, TfsMethodHelper &Caller)
{
    // The module registers plain functions and no classes, so a call that comes with a class is
    // not answered here.
    if (ClassType)
        return {};
    // The lookup is exact and the keys are in capitals, so the engine has to pass the name in
    // capitals. A name without a handler gives an empty Variant and no error, which is how a row
    // in the declarations without its handler would show up.
    const auto it = handlers().constFind(MethodName);
    return it == handlers().constEnd() ? Variant() : it.value()(Caller);
}

// Makes the functions known to a script. All the work is done in the constructor; later calls go
// through callStrings and need nothing from this object.
class TcallmethodclassStringUtils : public TfsRTTIModule
{
public:
    explicit TcallmethodclassStringUtils(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // One event serves all the declarations, because callStrings tells the functions apart by
        // the name it receives.
        const TfsCallMethodNewEvent call(&callStrings);
        for (const FsDeclaration &d : kStringDeclarations) {
            const QString decl = QString::fromUtf8(d.declaration);
            // The declaration of NextStr names the type LocalizeParams and one of its members as a
            // default, so the enumeration is added just before that method is. Tying it to the
            // name keeps this order even if the rows are moved.
            if (kw::fsfunc::DeclaredName(decl) == QLatin1String("NextStr"))
                AScript->AddEnum(QStringLiteral("LocalizeParams"), QStringLiteral("lpALL, lpOnlyOEM, lpOnlyANSI,lpONlyDigits"));
            AScript->AddMethod(decl, call, QString::fromUtf8(d.category), QString::fromUtf8(d.description));
        }
    }
};

}  // namespace

// The caller owns the module it gets; the functions are already registered with the script when
// this returns.
std::unique_ptr<TfsRTTIModule> CreateStringFunctionsModule(TfsScript *script)
{
    return std::make_unique<TcallmethodclassStringUtils>(script);
}

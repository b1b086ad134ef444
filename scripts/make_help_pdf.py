#!/usr/bin/env python3
"""Writes resources/help_player.pdf: the player's short user guide in Russian.

Run once; the PDF is committed. Needs only Python 3 and the DejaVu fonts
(fonts-dejavu-core), whose glyphs for the text are embedded as a subset.
"""
import os
import struct
import sys
import zlib

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "help_player.pdf")

TITLE = "Видеоплеер RUR IZ — краткое руководство"

# (heading, paragraphs); a paragraph starting with "• " is a list item.
SECTIONS = [
    ("Назначение", [
        "Видеоплеер воспроизводит записанные архивы видеофрагментов и для каждого фрагмента "
        "показывает результат проверки электронной подписи, штампа времени и подлинности видео "
        "(сверки хэша фрагмента с сервером), сведения о подписанте, показатели телеметрии рабочего "
        "места за время записи и метки (закладки).",
    ]),
    ("Открытие архива", [
        "Архив — это ZIP-файл, в котором есть список воспроизведения video/playlist.m3u. При запуске "
        "плеер предлагает архивы, найденные рядом с программой и в текущем каталоге: выберите архив "
        "в списке и нажмите «Выбрать». Если архивов рядом нет, сразу открывается окно выбора файла.",
        "Другой архив открывается командой меню «Открыть видео» (Alt+O). Если архив повреждён или "
        "его версия не поддерживается, плеер сообщит об этом, а список воспроизведения останется пустым.",
    ]),
    ("Воспроизведение", [
        "Справа находится «Список воспроизведения»: имя файла фрагмента, площадка и время начала записи.",
        "• Одиночный щелчок по строке показывает первый кадр фрагмента и оставляет его на паузе.",
        "• Двойной щелчок по строке запускает воспроизведение; затем фрагменты идут один за другим.",
        "• Кнопки под видео: предыдущий фрагмент, воспроизведение и пауза (Пробел), следующий фрагмент, "
        "полноэкранный режим (Ctrl+F).",
        "• Двойной щелчок по видео включает и выключает полноэкранный режим; выход из него — также Esc.",
        "• Правая кнопка мыши над видео открывает меню: «Воспроизвести» («Пауза») и «Полноэкранный режим».",
    ]),
    ("Результаты проверки", [
        "В строке под индикаторами показаны три результата: «Подлинность видео» (совпадение хэша с "
        "сервером), «Проверка подписи» и «Штамп времени». Значения: OK — проверка пройдена, ОШИБКА — "
        "проверка не пройдена, НЕТ ДАННЫХ — проверить нельзя (например, нет подписи или ответа "
        "сервера). Пока проверка идёт, справа видна надпись «Загрузка данных».",
    ]),
    ("Индикаторы телеметрии", [
        "Пять полос под видео показывают состояние рабочего места за время записи фрагмента: "
        "доступность интернета, доступность площадки, настройку времени ПК, электронную подпись и "
        "доступность RUR IZ. Цвета: ОК — синий, ОШИБКА — красный, НЕТ СВЕДЕНИЙ — тёмно-серый, "
        "НЕТ ИНТЕРНЕТА — светло-серый. Вертикальный ползунок отмечает место воспроизведения; его "
        "можно перетащить мышью. Метки фрагмента отмечены на верхней полосе.",
    ]),
    ("Меню", [
        "• «Сведения о видео» — отправитель, ИНН, КПП, выводы проверок и комментарий к записи.",
        "• «Сертификат» — сертификат подписанта фрагмента.",
        "• «Проверка ЭП» — страница проверки электронной подписи на портале.",
        "• «Метки» — список меток фрагмента; выбранная метка переводит воспроизведение к своему времени.",
        "• «Справка» — это руководство.",
        "Пункты «Сведения о видео», «Сертификат» и «Метки» становятся доступны после проверки фрагмента.",
    ]),
    ("Обновления", [
        "При запуске плеер проверяет, есть ли новая версия, и, если она вышла, предлагает перейти на "
        "страницу для её скачивания.",
    ]),
]


class TrueType:
    """The tables of a TrueType font and the few facts needed to embed it."""

    def __init__(self, path):
        self.data = open(path, "rb").read()
        num = struct.unpack(">H", self.data[4:6])[0]
        self.tables = {}
        for i in range(num):
            tag, _, off, length = struct.unpack(">4sIII", self.data[12 + 16 * i:28 + 16 * i])
            self.tables[tag.decode("latin-1")] = self.data[off:off + length]
        head = self.tables["head"]
        self.units = struct.unpack(">H", head[18:20])[0]
        self.long_loca = struct.unpack(">h", head[50:52])[0] == 1
        self.num_glyphs = struct.unpack(">H", self.tables["maxp"][4:6])[0]
        hhea = self.tables["hhea"]
        self.ascent, self.descent = struct.unpack(">hh", hhea[4:8])
        num_metrics = struct.unpack(">H", hhea[34:36])[0]
        hmtx = self.tables["hmtx"]
        self.advance = [struct.unpack(">H", hmtx[4 * i:4 * i + 2])[0] for i in range(num_metrics)]
        self.advance += [self.advance[-1]] * (self.num_glyphs - num_metrics)
        loca = self.tables["loca"]
        if self.long_loca:
            self.loca = list(struct.unpack(">%dI" % (self.num_glyphs + 1), loca[:4 * (self.num_glyphs + 1)]))
        else:
            self.loca = [2 * v for v in struct.unpack(">%dH" % (self.num_glyphs + 1), loca[:2 * (self.num_glyphs + 1)])]
        self.cmap = self._read_cmap()
        self.used = {0}

    def _read_cmap(self):
        cmap = self.tables["cmap"]
        count = struct.unpack(">H", cmap[2:4])[0]
        for i in range(count):
            platform, encoding, off = struct.unpack(">HHI", cmap[4 + 8 * i:12 + 8 * i])
            if platform == 3 and encoding == 1 and struct.unpack(">H", cmap[off:off + 2])[0] == 4:
                return self._format4(cmap[off:])
        raise RuntimeError("no Unicode BMP cmap")

    @staticmethod
    def _format4(t):
        segs = struct.unpack(">H", t[6:8])[0] // 2
        ends = struct.unpack(">%dH" % segs, t[14:14 + 2 * segs])
        starts = struct.unpack(">%dH" % segs, t[16 + 2 * segs:16 + 4 * segs])
        deltas = struct.unpack(">%dh" % segs, t[16 + 4 * segs:16 + 6 * segs])
        ro_pos = 16 + 6 * segs
        offsets = struct.unpack(">%dH" % segs, t[ro_pos:ro_pos + 2 * segs])
        mapping = {}
        for s in range(segs):
            for c in range(starts[s], ends[s] + 1):
                if c == 0xFFFF:
                    continue
                if offsets[s] == 0:
                    g = (c + deltas[s]) & 0xFFFF
                else:
                    pos = ro_pos + 2 * s + offsets[s] + 2 * (c - starts[s])
                    g = struct.unpack(">H", t[pos:pos + 2])[0]
                    if g:
                        g = (g + deltas[s]) & 0xFFFF
                if g:
                    mapping[c] = g
        return mapping

    def glyph(self, ch):
        g = self.cmap.get(ord(ch), 0)
        self.used.add(g)
        return g

    def width(self, text, size):
        return sum(self.advance[self.cmap.get(ord(c), 0)] for c in text) * size / self.units

    def _components(self, g):
        data = self.tables["glyf"][self.loca[g]:self.loca[g + 1]]
        if len(data) < 10 or struct.unpack(">h", data[:2])[0] >= 0:
            return []
        out, pos = [], 10
        while True:
            flags, comp = struct.unpack(">HH", data[pos:pos + 4])
            out.append(comp)
            pos += 4 + (4 if flags & 1 else 2)
            pos += 2 if flags & 8 else 4 if flags & 0x40 else 8 if flags & 0x80 else 0
            if not flags & 0x20:
                return out

    def subset(self):
        """The font with the outlines of the unused glyphs removed (glyph ids kept)."""
        todo = list(self.used)
        while todo:
            for c in self._components(todo.pop()):
                if c not in self.used:
                    self.used.add(c)
                    todo.append(c)
        glyf, loca = b"", []
        for g in range(self.num_glyphs):
            loca.append(len(glyf))
            if g in self.used:
                piece = self.tables["glyf"][self.loca[g]:self.loca[g + 1]]
                glyf += piece + b"\0" * (-len(piece) % 4)
        loca.append(len(glyf))
        tables = {k: v for k, v in self.tables.items()
                  if k in ("head", "hhea", "hmtx", "maxp", "cvt ", "fpgm", "prep", "cmap", "OS/2", "name")}
        head = bytearray(tables["head"])
        head[8:12] = b"\0\0\0\0"
        head[50:52] = struct.pack(">h", 1)
        tables["head"] = bytes(head)
        tables["glyf"] = glyf
        tables["loca"] = struct.pack(">%dI" % len(loca), *loca)
        return build_sfnt(tables)


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def build_sfnt(tables):
    tags = sorted(tables)
    n = len(tags)
    entry = 1
    while entry * 2 <= n:
        entry *= 2
    header = struct.pack(">IHHHH", 0x00010000, n, entry * 16, entry.bit_length() - 1, n * 16 - entry * 16)
    offset = 12 + 16 * n
    directory, body = b"", b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag.encode("latin-1"), checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    font = bytearray(header + directory + body)
    head_at = offset + sum(len(tables[t]) + (-len(tables[t]) % 4) for t in tags[:tags.index("head")])
    font[head_at + 8:head_at + 12] = struct.pack(">I", (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)
    return bytes(font)


class Pdf:
    def __init__(self):
        self.objects = []

    def add(self, body):
        self.objects.append(body)
        return len(self.objects)

    def reserve(self):
        return self.add(b"")

    def set(self, num, body):
        self.objects[num - 1] = body

    def stream(self, data, extra=b""):
        packed = zlib.compress(data, 9)
        return self.add(b"<< /Length %d /Filter /FlateDecode %s>>\nstream\n" % (len(packed), extra) + packed +
                        b"\nendstream")

    def write(self, path, root):
        out = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
        offsets = []
        for i, body in enumerate(self.objects):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(self.objects) + 1)
        out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
        out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(self.objects) + 1, root, xref)
        with open(path, "wb") as f:
            f.write(out)


def embed_font(pdf, font, name):
    widths = b" ".join(b"%d [%d]" % (g, round(font.advance[g] * 1000 / font.units)) for g in sorted(font.used))
    scale = 1000 / font.units
    file_obj = pdf.stream(font.subset())
    descriptor = pdf.add(
        b"<< /Type /FontDescriptor /FontName /%s /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
        b"/Ascent %d /Descent %d /CapHeight 729 /StemV 80 /FontFile2 %d 0 R >>"
        % (name.encode(), round(font.ascent * scale), round(font.descent * scale), file_obj))
    cid = pdf.add(b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /%s /CIDSystemInfo << /Registry (Adobe) "
                  b"/Ordering (Identity) /Supplement 0 >> /FontDescriptor %d 0 R /CIDToGIDMap /Identity "
                  b"/W [%s] >>" % (name.encode(), descriptor, widths))
    reverse = {}
    for code, g in font.cmap.items():
        if g in font.used and g not in reverse:
            reverse[g] = code
    pairs = b"\n".join(b"<%04X> <%04X>" % (g, reverse[g]) for g in sorted(reverse))
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) "
            b"/Ordering (UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS def /CMapType 2 def "
            b"1 begincodespacerange <0000> <FFFF> endcodespacerange %d beginbfchar\n%s\nendbfchar endcmap "
            b"CMapName currentdict /CMap defineresource pop end end" % (len(reverse), pairs))
    to_unicode = pdf.stream(cmap)
    return pdf.add(b"<< /Type /Font /Subtype /Type0 /BaseFont /%s /Encoding /Identity-H "
                   b"/DescendantFonts [%d 0 R] /ToUnicode %d 0 R >>" % (name.encode(), cid, to_unicode))


def wrap(font, text, size, width):
    lines, line = [], ""
    for word in text.split(" "):
        candidate = (line + " " + word) if line else word
        if line and font.width(candidate, size) > width:
            lines.append(line)
            line = word
        else:
            line = candidate
    lines.append(line)
    return lines


def main():
    regular = TrueType(os.path.join(FONT_DIR, "DejaVuSans.ttf"))
    bold = TrueType(os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf"))
    page_w, page_h, margin = 595, 842, 56
    text_w = page_w - 2 * margin
    pages, ops = [], []
    y = page_h - margin

    def show(font, tag, size, x, text):
        ops.append(b"BT /%s %d Tf %.1f %.1f Td <%s> Tj ET" % (tag, size, x, y, "".join(
            "%04X" % font.glyph(c) for c in text).encode()))

    def need(height):
        nonlocal y, ops
        if y - height < margin:
            pages.append(b"\n".join(ops))
            ops, y = [], page_h - margin

    for line in wrap(bold, TITLE, 17, text_w):
        need(24)
        show(bold, b"F2", 17, margin, line)
        y -= 24
    y -= 8
    for heading, paragraphs in SECTIONS:
        need(40)
        y -= 6
        show(bold, b"F2", 12.5, margin, heading)
        y -= 18
        for paragraph in paragraphs:
            bullet = paragraph.startswith("• ")
            indent = 14 if bullet else 0
            body = paragraph[2:] if bullet else paragraph
            for i, line in enumerate(wrap(regular, body, 10.5, text_w - indent)):
                need(14)
                if bullet and i == 0:
                    show(regular, b"F1", 10.5, margin + 2, "•")
                show(regular, b"F1", 10.5, margin + indent, line)
                y -= 14
            y -= 4
    pages.append(b"\n".join(ops))

    pdf = Pdf()
    catalog = pdf.reserve()
    page_tree = pdf.reserve()
    f1 = embed_font(pdf, regular, "AAAAAA+DejaVuSans")
    f2 = embed_font(pdf, bold, "AAAAAB+DejaVuSans-Bold")
    kids = []
    for content in pages:
        contents = pdf.stream(content)
        kids.append(pdf.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R "
                            b"/Resources << /Font << /F1 %d 0 R /F2 %d 0 R >> >> >>"
                            % (page_tree, page_w, page_h, contents, f1, f2)))
    pdf.set(page_tree, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids),
                                                                      len(kids)))
    pdf.set(catalog, b"<< /Type /Catalog /Pages %d 0 R >>" % page_tree)
    pdf.write(OUT, catalog)
    print(os.path.normpath(OUT), os.path.getsize(OUT), "bytes,", len(pages), "page(s)")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes a generated play as a flat OpenDocument text (.fodt) that
LibreOffice turns into .docx headless:

    make_play.py LAYOUT SPEECHES OUT.fodt

LAYOUT is "separate" (the speaker on a line of its own), "colon" ("NAME:"
at the head of the speech) or "style" (speaker and speech told apart by
paragraph style only). SPEECHES is how many speeches the play has: 1200
gives a play of Hamlet's size (about 31,000 words, some 1,300 blocks when
the name heads the speech).
The text is drawn from a fixed seed, so one call always writes one play.
"""
import random
import sys
from xml.sax.saxutils import escape

CAST = ["HAMLET", "HORATIO", "OPHELIA", "POLONIUS", "LAERTES", "GERTRUDE", "CLAUDIUS", "MARCELLUS",
        "BERNARDO", "FRANCISCO", "REYNALDO", "ROSENCRANTZ", "GUILDENSTERN", "OSRIC", "FORTINBRAS", "GHOST"]
WORDS = ("the and of to my a i you in that is not it with his this but for your me be as he what him so have "
         "will do no we are all by on our lord shall or if they good king now come more let thou would most "
         "night father speak well here there like upon love heaven sweet eyes nature soul death fear grave "
         "madness silence duty honour noble sorrow mother brother friend sword crown ghost stage truth fortune "
         "player letter castle morning tongue wonder reason memory poison revenge shadow dream").split()
DIRECTIONS = ["Enter {a} and {b}.", "Exit {a}.", "Exeunt.", "Flourish. Enter {a}.", "They fight.", "Dies."]


def sentence(rng, low, high):
    words = [rng.choice(WORDS) for _ in range(rng.randint(low, high))]
    return " ".join(words).capitalize() + rng.choice([".", ".", ",", "?", "!", ";"])


def speech(rng):
    return " ".join(sentence(rng, 6, 15) for _ in range(rng.randint(1, 4)))


def paragraphs(speeches):
    """(style, text) pairs: Heading, Direction, Speaker, Speech."""
    rng = random.Random(1601)
    out = []
    act = 0
    scene = 0
    spoken = 0
    while spoken < speeches:
        if scene % 5 == 0:
            act += 1
        scene += 1
        out.append(("Heading", f"ACT {act}. SCENE {scene}."))
        cast = rng.sample(CAST, 4)
        out.append(("Direction", DIRECTIONS[0].format(a=cast[0], b=cast[1])))
        for _ in range(rng.randint(40, 70)):
            if spoken >= speeches:
                break
            spoken += 1
            who = rng.choice(cast)
            out.append(("Speaker", who))
            out.append(("Speech", speech(rng)))
            if rng.random() < 0.04:
                out.append(("Direction", rng.choice(DIRECTIONS).format(a=who, b=rng.choice(cast))))
    return out


def body(layout, paras):
    lines = []
    pending = None
    for style, text in paras:
        if layout == "colon" and style == "Speaker":
            pending = text
            continue
        if layout == "colon" and style == "Speech" and pending:
            text = f"{pending}: {text}"
            pending = None
        name = style
        if layout != "style" and style in ("Speaker", "Speech"):
            name = "Standard"
        lines.append(f'<text:p text:style-name="{name}">{escape(text)}</text:p>')
    return "\n".join(lines)


STYLES = """<office:styles>
<style:style style:name="Standard" style:family="paragraph"/>
<style:style style:name="Heading" style:display-name="Scene Heading" style:family="paragraph">
 <style:text-properties fo:font-weight="bold"/></style:style>
<style:style style:name="Direction" style:display-name="Stage Direction" style:family="paragraph">
 <style:text-properties fo:font-style="italic"/></style:style>
<style:style style:name="Speaker" style:display-name="Character" style:family="paragraph"/>
<style:style style:name="Speech" style:display-name="Dialogue" style:family="paragraph"/>
</office:styles>"""


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("separate", "colon", "style"):
        sys.exit(__doc__)
    layout, speeches, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    text = f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
{STYLES}
<office:body><office:text>
{body(layout, paragraphs(speeches))}
</office:text></office:body></office:document>
"""
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()

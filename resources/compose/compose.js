// The compose page: a contenteditable area with a toolbar and a font menu, a signature block
// and a quoted block. Native code reaches it only through the web channel's "bridge": calls
// arrive as a name and an argument (data, never script); reads are answered through the bridge.
// HTML the page did not write (pasted or dropped) goes to the bridge to be made safe first.
(function () {
    'use strict';

    // The document's own operations, taken before any content is in the page: an element named
    // after one of them (<img name="getElementById">) would stand in its place on document.
    var byId = document.getElementById.bind(document);
    var makeElement = document.createElement.bind(document);
    var makeRange = document.createRange.bind(document);
    var execute = document.execCommand.bind(document);
    var selectAll = document.querySelectorAll.bind(document);
    var rangeAtPoint = document.caretRangeFromPoint.bind(document);
    var listenOnDocument = document.addEventListener.bind(document);
    var currentSelection = window.getSelection.bind(window);

    var MARKER = '#!&*@&';
    var SIZES = [9, 10, 11, 12, 13, 14, 18, 24, 36, 48, 64, 72];
    var editCount = 0;
    var bridge = null;

    function unmark(text) {
        return String(text === undefined || text === null ? '' : text).split(MARKER).join("'");
    }

    function editor() { return byId('tw-editor'); }
    function signatureBlock() { return byId('tw-signature'); }
    function quoteBlock() { return byId('tw-quote'); }

    function bodyBlock() {
        var body = byId('tw-body');
        if (!body) {
            body = makeElement('div');
            body.id = 'tw-body';
            body.appendChild(makeElement('br'));
            editor().insertBefore(body, editor().firstChild);
        }
        return body;
    }

    function changed() { editCount += 1; }

    // Blocks carry only their id: the saved message counts the page's own markup against
    // the user's text, so it stays short.
    function makeBlock(id) {
        var block = makeElement('div');
        block.id = id;
        return block;
    }

    function setFocus() {
        var area = editor();
        area.focus();
        var range = makeRange();
        range.setStart(bodyBlock(), 0);
        range.collapse(true);
        var selection = currentSelection();
        selection.removeAllRanges();
        selection.addRange(range);
    }

    function addSignature(html) {
        var block = signatureBlock();
        if (!block) {
            block = makeBlock('tw-signature');
            var quote = quoteBlock();
            if (quote)
                editor().insertBefore(block, quote);
            else
                editor().appendChild(block);
        }
        block.innerHTML = html;
        changed();
    }

    function replaceSignature(html) {
        if (!signatureBlock())
            addSignature(html);
        else {
            signatureBlock().innerHTML = html;
            changed();
        }
    }

    function addQuotedOriginal(html) {
        var block = quoteBlock();
        if (!block) {
            block = makeBlock('tw-quote');
            editor().appendChild(block);
        }
        block.innerHTML = html;
        changed();
    }

    function removeQuotedOriginal() {
        var block = quoteBlock();
        if (block) {
            block.parentNode.removeChild(block);
            changed();
        }
    }

    function setHtml(html) {
        editor().innerHTML = html;
        changed();
    }

    function setText(text) {
        var area = editor();
        area.innerHTML = '';
        var body = makeElement('div');
        body.id = 'tw-body';
        var lines = String(text).split(/\r\n|\r|\n/);
        for (var i = 0; i < lines.length; ++i) {
            var line = makeElement('div');
            if (lines[i].length)
                line.textContent = lines[i];
            else
                line.appendChild(makeElement('br'));
            body.appendChild(line);
        }
        area.appendChild(body);
        changed();
    }

    function insertHtml(html) {
        editor().focus();
        execute('insertHTML', false, html);
        changed();
    }

    function getHtml() { return editor().innerHTML; }
    function getPlainText() { return editor().innerText; }

    var calls = {
        setFocus: setFocus,
        addSignature: addSignature,
        replaceSignature: replaceSignature,
        addQuotedOriginal: addQuotedOriginal,
        removeQuotedOriginal: removeQuotedOriginal,
        setHtml: setHtml,
        setText: setText,
        insertHtml: insertHtml
    };

    // Reads waiting for native code to take their content, oldest first. The content goes
    // back as the value of a fixed script rather than through the channel: 1 MB of HTML
    // escaped into a channel message and parsed again costs the window's main thread
    // milliseconds at every autosave.
    var staged = [];

    window.twTakeStaged = function () {
        var next = staged.shift();
        return next ? [next.id, next.html, next.text, next.count] : null;
    };

    function read(id, known) {
        // The window still holds what the page held at that count: nothing to move.
        if (known !== '' && known === String(editCount)) {
            bridge.contentUnchanged(id, editCount);
            return;
        }
        var html, text;
        try {
            html = getHtml();
            text = getPlainText();
        } catch (e) {
            // Unknown content is not empty content: a save or a send must not take it for an
            // empty body.
            bridge.contentUnreadable(id);
            return;
        }
        staged.push({ id: id, html: html, text: text, count: editCount });
        bridge.contentStaged(id, editCount);
    }

    function received(name, argument, id) {
        if (name === 'read') {
            read(id, argument === undefined || argument === null ? '' : String(argument));
            return;
        }
        if (name === 'hasQuotedOriginal') {
            var quoted = false;
            try {
                quoted = !!quoteBlock();
            } catch (e) {
                // Answered at once as absent rather than left to the native timeout.
            }
            bridge.flagRead(id, quoted);
            return;
        }
        var call = calls[name];
        if (!call)
            return;
        try {
            call(argument);
        } catch (e) {
            // A failed call changes nothing more; the window reads what the page holds.
        }
    }

    // ---- Toolbar and fonts

    function fillFonts() {
        var menu = byId('tw-font');
        var families = Array.isArray(window.fontFamiliesArray) ? window.fontFamiliesArray : [];
        var face = unmark(window.defaultFontFamily);
        var seen = {};
        families.map(unmark).concat(face ? [face] : []).forEach(function (family) {
            if (!family || seen[family])
                return;
            seen[family] = true;
            var option = makeElement('option');
            option.value = family;
            option.textContent = family;
            option.style.fontFamily = '"' + family.replace(/"/g, '') + '"';
            menu.appendChild(option);
        });
        menu.value = face;
        var sizeMenu = byId('tw-size');
        var size = parseInt(window.defaultFontSize, 10);
        if (!(size > 0))
            size = 12;
        var sizes = SIZES.indexOf(size) < 0 ? SIZES.concat([size]).sort(function (a, b) { return a - b; }) : SIZES;
        sizes.forEach(function (each) {
            var option = makeElement('option');
            option.value = String(each);
            option.textContent = String(each);
            sizeMenu.appendChild(option);
        });
        sizeMenu.value = String(size);
        var area = editor();
        if (face)
            area.style.fontFamily = '"' + face.replace(/"/g, '') + '", sans-serif';
        area.style.fontSize = size + 'px';
    }

    function applySize(size) {
        execute('styleWithCSS', false, false);
        execute('fontSize', false, '7');
        var made = editor().querySelectorAll('font[size="7"]');
        for (var i = 0; i < made.length; ++i) {
            var span = makeElement('span');
            span.style.fontSize = size + 'px';
            while (made[i].firstChild)
                span.appendChild(made[i].firstChild);
            made[i].parentNode.replaceChild(span, made[i]);
        }
    }

    function wireToolbar() {
        var buttons = selectAll('#tw-toolbar button[data-command]');
        for (var i = 0; i < buttons.length; ++i) {
            buttons[i].addEventListener('mousedown', function (event) { event.preventDefault(); });
            buttons[i].addEventListener('click', function (event) {
                execute(event.currentTarget.getAttribute('data-command'), false, null);
                changed();
                editor().focus();
            });
        }
        byId('tw-font').addEventListener('change', function (event) {
            editor().focus();
            execute('fontName', false, event.target.value);
            changed();
        });
        byId('tw-size').addEventListener('change', function (event) {
            editor().focus();
            applySize(parseInt(event.target.value, 10));
            changed();
        });
    }

    // ---- Paste and drop: foreign HTML is made safe natively; pictures become data sources.

    function insertPictureFiles(files) {
        var taken = false;
        for (var i = 0; i < files.length; ++i) {
            var file = files[i];
            if (!/^image\/(png|jpeg|gif|bmp|webp)$/.test(file.type))
                continue;
            taken = true;
            var reader = new FileReader();
            reader.onload = function (loaded) {
                var img = makeElement('img');
                img.src = loaded.target.result;
                insertHtml(img.outerHTML);
            };
            reader.readAsDataURL(file);
        }
        return taken;
    }

    function takeTransfer(transfer, event) {
        if (!transfer)
            return;
        if (transfer.files && transfer.files.length) {
            event.preventDefault();
            insertPictureFiles(transfer.files);
            return;
        }
        var html = transfer.getData('text/html');
        if (html) {
            event.preventDefault();
            if (bridge)
                bridge.insertForeignHtml(html);
            return;
        }
        var text = transfer.getData('text/plain');
        if (text) {
            event.preventDefault();
            editor().focus();
            execute('insertText', false, text);
            changed();
        }
    }

    // Links inside an editing area do not follow clicks; with Ctrl (or Meta) held they do:
    // anchors in the page scroll, every other link goes to native code, which opens web and
    // mail links outside and drops the rest.
    function followLink(event) {
        if (!(event.ctrlKey || event.metaKey))
            return;
        var link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
        if (!link)
            return;
        event.preventDefault();
        var href = link.getAttribute('href');
        if (href.charAt(0) === '#') {
            var target = byId(href.substring(1));
            if (target)
                target.scrollIntoView();
            return;
        }
        if (bridge)
            bridge.followLink(link.href);
    }

    function wireEditing() {
        var area = editor();
        area.addEventListener('input', changed);
        // Whatever changes the editing area (typing, undo, drops, spelling fixes, calls)
        // moves the counter before the next read is handled, so an unchanged count means
        // unchanged content.
        new MutationObserver(changed).observe(area, {
            childList: true,
            subtree: true,
            characterData: true,
            attributes: true
        });
        area.addEventListener('click', followLink);
        area.addEventListener('paste', function (event) { takeTransfer(event.clipboardData, event); });
        area.addEventListener('drop', function (event) {
            var range = rangeAtPoint(event.clientX, event.clientY);
            if (range) {
                var selection = currentSelection();
                selection.removeAllRanges();
                selection.addRange(range);
            }
            takeTransfer(event.dataTransfer, event);
        });
        // Nothing dropped outside the editing area is taken or opened.
        listenOnDocument('dragover', function (event) { event.preventDefault(); });
        listenOnDocument('drop', function (event) { event.preventDefault(); });
    }

    function connect() {
        if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined')
            return;
        new QWebChannel(qt.webChannelTransport, function (channel) {
            bridge = channel.objects.bridge;
            bridge.command.connect(received);
            bridge.ready();
        });
    }

    listenOnDocument('DOMContentLoaded', function () {
        fillFonts();
        wireToolbar();
        wireEditing();
        connect();
    });
})();

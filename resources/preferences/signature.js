// The signature editor: an editable block whose HTML native code reads and replaces over the
// web channel ("bridge"). Native code sends commands as a name and an argument, always data,
// never script. After an edit settles, and when the block loses the focus, the page asks for
// the signature to be stored by navigating to "tw-app-signature:".
'use strict';

(function () {
  var editor = null;
  var bridge = null;
  var storeTimer = null;
  // Edits not yet handed over: a store request is made only after the user changed something.
  var edited = false;
  var STORE_DELAY_MS = 700;

  function requestStore() {
    if (storeTimer !== null) {
      clearTimeout(storeTimer);
      storeTimer = null;
    }
    if (!edited)
      return;
    edited = false;
    window.location.href = 'tw-app-signature:store';
  }

  function edit() {
    edited = true;
    if (storeTimer !== null)
      clearTimeout(storeTimer);
    storeTimer = setTimeout(requestStore, STORE_DELAY_MS);
  }

  window.getHtml = function () {
    return editor ? editor.innerHTML : '';
  };

  window.setHtml = function (text) {
    if (!editor)
      return;
    if (storeTimer !== null) {
      clearTimeout(storeTimer);
      storeTimer = null;
    }
    edited = false;
    editor.innerHTML = text;
  };

  // The selection, or the whole signature when nothing is selected, in the font given.
  function applyFont(argument) {
    var font;
    try {
      font = JSON.parse(argument);
    } catch (e) {
      return;
    }
    var selection = window.getSelection();
    if (!selection.rangeCount || selection.isCollapsed) {
      var all = document.createRange();
      all.selectNodeContents(editor);
      selection.removeAllRanges();
      selection.addRange(all);
    }
    document.execCommand('styleWithCSS', false, true);
    if (typeof font.family === 'string' && font.family)
      document.execCommand('fontName', false, font.family);
    var range = selection.getRangeAt(0);
    if (typeof font.size === 'number' && font.size > 0) {
      var span = document.createElement('span');
      span.style.fontSize = Math.round(font.size) + 'px';
      span.appendChild(range.extractContents());
      range.insertNode(span);
    }
    if (font.bold !== document.queryCommandState('bold'))
      document.execCommand('bold', false, null);
    if (font.italic !== document.queryCommandState('italic'))
      document.execCommand('italic', false, null);
    edit();
  }

  function command(name, argument, id) {
    if (name === 'setHtml')
      window.setHtml(argument);
    else if (name === 'getHtml')
      bridge.htmlRead(id, window.getHtml());
    else if (name === 'applyFont')
      applyFont(argument);
  }

  document.addEventListener('DOMContentLoaded', function () {
    editor = document.getElementById('tw-signature');
    editor.addEventListener('input', edit);
    editor.addEventListener('blur', requestStore);
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.bridge;
      bridge.command.connect(command);
      bridge.ready();
    });
  });
})();

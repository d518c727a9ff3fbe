'use strict';
(function () {
    var separator = ':-iOS-';

    function items() {
        return Array.prototype.slice.call(document.querySelectorAll('.messageItem'));
    }

    // Frames of message documents grow to their content; they never scroll by themselves.
    window.load = function (frame) {
        try {
            var doc = frame.contentDocument;
            if (doc && doc.documentElement)
                frame.style.height = doc.documentElement.scrollHeight + 'px';
        } catch (e) {
        }
    };

    // A frame the page did not show at first waits inert in a template: the engine makes a
    // frame only once the page shows it.
    function waitingFrame(template) {
        return template.content.querySelector('iframe');
    }

    function putInPlace(template) {
        var frame = document.importNode(waitingFrame(template), true);
        template.parentNode.replaceChild(frame, template);
        return frame;
    }

    function setOpen(item, open) {
        item.classList.toggle('isOpen', open);
        item.classList.toggle('isClosed', !open);
        if (!open)
            return;
        item.querySelectorAll('template').forEach(function (t) {
            var frame = waitingFrame(t);
            if (frame && !frame.classList.contains('iframe-more')) putInPlace(t);
        });
        item.querySelectorAll('iframe').forEach(function (f) { window.load(f); });
    }

    function encode(text) {
        return encodeURIComponent(text || '');
    }

    function go(url) {
        window.location.href = url;
    }

    function replyUrl(item, all) {
        return (all ? 'tw-app-reply-all:' : 'tw-app-reply:') + separator + encode(item.dataset.mid) +
            separator + encode(item.dataset.from) + separator + encode(all ? item.dataset.with : '');
    }

    function forwardUrl(item) {
        return 'tw-app-forward:' + separator + encode(item.dataset.mid);
    }

    function lastItem() {
        var all = items();
        return all.length ? all[all.length - 1] : null;
    }

    window.openLastReply = function () {
        var item = lastItem();
        if (item) go(replyUrl(item, false));
    };
    window.openLastReplyAll = function () {
        var item = lastItem();
        if (item) go(replyUrl(item, true));
    };
    window.openLastForward = function () {
        var item = lastItem();
        if (item) go(forwardUrl(item));
    };

    // The message's frame, or the template it waits in.
    function frameFor(name) {
        var holders = document.querySelectorAll('.frames > iframe, .frames > template');
        for (var i = 0; i < holders.length; ++i) {
            var frame = holders[i].tagName === 'TEMPLATE' ? waitingFrame(holders[i]) : holders[i];
            if (!frame || frame.classList.contains('iframe-more'))
                continue;
            var path = decodeURIComponent(
                new URL(frame.getAttribute('src'), document.baseURI).pathname);
            if (path.slice(path.lastIndexOf('/') + 1) === name + '.html')
                return holders[i];
        }
        return null;
    }

    window.reloadPreview = function (name, text) {
        var frame = frameFor(name);
        var item = frame ? frame.closest('.messageItem') : null;
        var preview = item ? item.querySelector('.preview') : null;
        if (preview) preview.textContent = text;
    };

    window.reloadPage = function (name) {
        var frame = frameFor(name);
        // A frame not made yet reads the new file when it is.
        if (frame && frame.tagName === 'IFRAME') frame.src = frame.src;
    };

    // A picture that arrived after the page was built takes the place of the initials.
    window.setAvatar = function (address, url) {
        document.querySelectorAll('span[data-more-address]').forEach(function (span) {
            if (span.getAttribute('data-more-address') !== address) return;
            var initials = span.querySelector('p');
            if (!initials) return;
            var img = document.createElement('img');
            img.className = initials.className.indexOf('sender') === 0 ? 'senderGravatarCircle'
                                                                       : 'gravatarCircle';
            img.src = url;
            span.replaceChild(img, initials);
            span.classList.remove('mutedLink');
        });
    };

    function action(label, url) {
        var link = document.createElement('span');
        link.textContent = label;
        link.addEventListener('click', function (event) {
            event.stopPropagation();
            go(url());
        });
        return link;
    }

    function prepare() {
        items().forEach(function (item) {
            var children = item.children;
            if (children.length >= 3) {
                children[1].classList.add('frames');
                children[2].classList.add('preview');
            }
            var info = item.querySelector('.messageInfoWrapper');
            var bar = document.createElement('div');
            bar.className = 'messageActions';
            bar.appendChild(action('Reply', function () { return replyUrl(item, false); }));
            bar.appendChild(action('Reply All', function () { return replyUrl(item, true); }));
            bar.appendChild(action('Forward', function () { return forwardUrl(item); }));
            if (info) {
                info.parentNode.insertBefore(bar, info.nextSibling);
                info.addEventListener('click', function () {
                    setOpen(item, !item.classList.contains('isOpen'));
                });
            }
            setOpen(item, !item.classList.contains('doCloseIt'));
        });
        document.querySelectorAll('template').forEach(function (template) {
            var waiting = waitingFrame(template);
            if (!waiting || !waiting.classList.contains('iframe-more'))
                return;
            var frame = null;
            var more = document.createElement('div');
            more.className = 'showQuoted';
            more.textContent = '\u2022\u2022\u2022';
            more.addEventListener('click', function () {
                if (!frame) {
                    frame = putInPlace(template);
                    frame.addEventListener('load', function () { window.load(frame); });
                } else {
                    frame.style.display = frame.style.display === 'none' ? '' : 'none';
                }
                window.load(frame);
            });
            template.parentNode.insertBefore(more, template);
        });
        var description = document.querySelector('#threadHeader .description');
        if (description) {
            // The source window holds every message of the thread: one control for the thread.
            var original = action('Show Original', function () { return 'tw-app-show-original:'; });
            original.id = 'showOriginal';
            original.className = 'threadAction';
            description.appendChild(original);
        }
        if (description && typeof showImageBtnNeeded !== 'undefined' && showImageBtnNeeded) {
            var button = document.createElement('button');
            button.id = 'loadImages';
            button.textContent = 'Load images';
            button.addEventListener('click', function () { go('tw-app-load-images:'); });
            description.appendChild(button);
        }
        var target = document.querySelector('.messageItem.scrollTo');
        if (target) target.scrollIntoView();
    }

    document.addEventListener('DOMContentLoaded', prepare);
})();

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

    function setOpen(item, open) {
        item.classList.toggle('isOpen', open);
        item.classList.toggle('isClosed', !open);
        if (open)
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

    function frameFor(name) {
        var frames = document.querySelectorAll('.frames > iframe:not(.iframe-more)');
        for (var i = 0; i < frames.length; ++i) {
            var path = decodeURIComponent(new URL(frames[i].src).pathname);
            if (path.slice(path.lastIndexOf('/') + 1) === name + '.html')
                return frames[i];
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
        if (frame) frame.src = frame.src;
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
        document.querySelectorAll('iframe.iframe-more').forEach(function (frame) {
            frame.style.display = 'none';
            var more = document.createElement('div');
            more.className = 'showQuoted';
            more.textContent = '\u2022\u2022\u2022';
            more.addEventListener('click', function () {
                frame.style.display = frame.style.display === 'none' ? '' : 'none';
                window.load(frame);
            });
            frame.addEventListener('load', function () { window.load(frame); });
            frame.parentNode.insertBefore(more, frame);
        });
        if (typeof showImageBtnNeeded !== 'undefined' && showImageBtnNeeded) {
            var description = document.querySelector('#threadHeader .description');
            if (description) {
                var button = document.createElement('button');
                button.id = 'loadImages';
                button.textContent = 'Load images';
                button.addEventListener('click', function () { go('tw-app-load-images:'); });
                description.appendChild(button);
            }
        }
        var target = document.querySelector('.messageItem.scrollTo');
        if (target) target.scrollIntoView();
    }

    document.addEventListener('DOMContentLoaded', prepare);
})();

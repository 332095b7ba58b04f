/*
 * Holds the three assets of an HTML coverage report as raw string literals: a dark-theme
 * stylesheet, a hidden SVG symbol sprite and a page script. The three are tied together only by
 * names. The script sets body attributes such as data-show-covered and row attributes such as
 * data-search-hide, and the stylesheet's selectors hide rows by those attributes. The script's
 * generated markup uses stylesheet classes such as sv-row and cell, and refers to sprite symbols
 * by id. The script expects the page to provide elements with ids such as schema-views,
 * search-input and toggle-all, and rows carrying data-covered, data-deprecated and data-search
 * attributes.
 */
#include "openapi/report/html_assets.h"

namespace palomint::openapi {

// Every coverage colour comes from the .magnitude properties. --pct is clamped to 0–100. In the
// lower half, danger is mixed toward warning at twice the percentage; in the upper half, that
// result is mixed toward positive at twice the excess. For 75, --lo is pure warning (min(75,50)*2
// = 100%) and --magnitude is a 50% warning/positive mix. For 20, it sits 40% of the way from
// danger to warning. Rows are hidden only through attributes: a missing body data-show-<state>,
// data-search-hide, or a group's data-empty. An accordion opens via its hidden checkbox, which
// must sit directly before the header for the :checked selectors to match.
const std::string_view kHtmlStylesheet = R"css(
:root{--font:Poppins,system-ui,-apple-system,"Segoe UI",sans-serif;--mono:ui-monospace,SFMono-Regular,Menlo,Consolas,"Liberation Mono",monospace;
--bg:#1a1a1a;--surface:#212121;--surface-2:#2a2a2a;--border:#616161;--border-soft:#404040;--text:#eaebef;--text-2:#b6b6b6;
--success:#51cd78;--warning:#f5b74c;--danger:#f76f61;--info:#3b82f6;--positive:#349147;
--success-bg:#51cd781a;--warning-bg:#f5b74c1a;--danger-bg:#f76f611a;--info-bg:#3b82f61a;
--success-bd:#51cd782e;--warning-bd:#f5b74c2e;--danger-bd:#f76f612e;--info-bd:#3b82f62e;
--m-get:#3b82f6;--m-post:#51cd78;--m-put:#f5b74c;--m-patch:#c084fc;--m-delete:#f76f61;--m-options:#94a3b8;--m-head:#94a3b8;--m-trace:#94a3b8;--m-query:#22d3ee;
--fs-xs:11px;--fs-sm:12px;--fs-md:14px;--fs-lg:18px;--fs-xl:28px;--sp-1:4px;--sp-2:8px;--sp-3:12px;--sp-4:16px;--sp-6:24px;
--r-sm:4px;--r-md:8px;--r-lg:12px;--shadow:0 1px 2px #0006,0 4px 12px #0003}
*{box-sizing:border-box}
html,body{margin:0;padding:0}
body{background:var(--bg);color:var(--text);font-family:var(--font);font-size:var(--fs-md);min-width:320px;line-height:1.45}
a{color:var(--info)}
.sr-only{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
.container{max-width:1400px;margin:0 auto;padding:0 var(--sp-6)}
.magnitude{--p:clamp(0,var(--pct,0),100);--lo:color-mix(in oklch,var(--danger),var(--warning) calc(min(var(--p),50)*2%));--magnitude:color-mix(in oklch,var(--lo),var(--positive) calc(max(var(--p) - 50,0)*2%))}
header.container{display:flex;flex-wrap:wrap;gap:var(--sp-2) var(--sp-4);justify-content:space-between;align-items:flex-end;padding-top:var(--sp-6);padding-bottom:var(--sp-4)}
.logotype{display:flex;align-items:center;gap:var(--sp-2);font-size:var(--fs-xl);font-weight:600;overflow-wrap:anywhere}
.zr-header-mark{width:28px;height:28px}
.subtitle{color:var(--text-2);font-size:var(--fs-sm);text-transform:uppercase;letter-spacing:.08em}
.time{color:var(--text-2);font-size:var(--fs-sm);display:flex;gap:var(--sp-2)}
.time .rel:empty{display:none}
.time .rel::after{content:"\00b7";margin-left:var(--sp-2)}
.charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(132px,1fr));gap:var(--sp-3);margin:var(--sp-4) 0}
.mc{background:var(--surface);border:1px solid var(--border-soft);border-radius:var(--r-lg);padding:var(--sp-4);position:relative;overflow:hidden;box-shadow:var(--shadow)}
.mc-head{display:flex;justify-content:space-between;align-items:center}
.mc-title{font-weight:600}
.mc-state{width:8px;height:8px;border-radius:50%;background:var(--text-2)}
.mc.state-covered .mc-state{background:var(--success)}
.mc.state-partial .mc-state{background:var(--warning)}
.mc.state-uncovered .mc-state{background:var(--danger)}
.mc.state-neutral .mc-state{background:var(--text-2)}
.mc-desc{color:var(--text-2);font-size:var(--fs-xs);margin:var(--sp-1) 0 var(--sp-3)}
.mc-body{display:flex;flex-wrap:wrap;align-items:center;gap:var(--sp-3)}
.mc-arc{width:48px;height:48px;border-radius:50%;flex:none;background:conic-gradient(var(--magnitude) calc(var(--pct,0)*1%),var(--surface-2) 0);-webkit-mask:radial-gradient(circle,transparent 55%,#000 56%);mask:radial-gradient(circle,transparent 55%,#000 56%)}
.mc.state-neutral .mc-arc{background:var(--surface-2)}
.mc-num{display:flex;flex-direction:column;min-width:0}
.mc-num .big{font-size:26px;font-weight:600;color:var(--magnitude);white-space:nowrap}
.mc.state-neutral .big{color:var(--text-2)}
.mc-num .unit{font-size:var(--fs-sm);margin-left:2px;color:var(--text-2)}
.mc.state-neutral .big .unit{display:none}
.mc-num .sub{font-size:var(--fs-xs);color:var(--text-2)}
.mc-accent{position:absolute;left:0;right:0;bottom:0;height:3px;background:var(--surface-2)}
.mc-accent .fill{display:block;height:100%;width:calc(var(--pct,0)*1%);background:var(--magnitude)}
.coverage-tools{display:flex;align-items:center;gap:var(--sp-3);margin:var(--sp-4) 0;flex-wrap:wrap}
.search-bar{position:relative;flex:1;min-width:220px;display:flex;align-items:center}
.search-icon{position:absolute;left:10px;color:var(--text-2);fill:currentColor}
.search-input{width:100%;background:var(--surface);border:1px solid var(--border-soft);border-radius:var(--r-md);color:var(--text);padding:8px 30px 8px 30px;font:inherit}
.search-input:focus{outline:none;border-color:var(--info)}
.clear-btn{position:absolute;right:6px;display:none;background:none;border:0;color:var(--text-2);cursor:pointer;fill:currentColor}
.search-bar.has-value .clear-btn{display:block}
.filter-group{display:flex;flex-wrap:wrap;align-items:center;gap:var(--sp-2)}
.filter-group-label{color:var(--text-2);font-size:var(--fs-sm)}
.filter-chip{display:inline-flex;align-items:center;gap:6px;border:1px solid var(--border-soft);background:var(--surface);color:var(--text-2);border-radius:999px;padding:4px 10px;font:inherit;font-size:var(--fs-sm);cursor:pointer}
.filter-chip .dot{width:7px;height:7px;border-radius:50%;background:var(--text-2)}
.filter-chip.covered .dot{background:var(--success)}
.filter-chip.partial .dot{background:var(--warning)}
.filter-chip.uncovered .dot{background:var(--danger)}
.filter-chip.deprecated .dot{background:var(--text-2)}
.filter-chip.on{color:var(--text);border-color:var(--border);background:var(--surface-2)}
.filter-chip .ct{color:var(--text-2);font-variant-numeric:tabular-nums}
.filter-divider{width:1px;height:18px;background:var(--border-soft)}
.toggle-all-btn{display:inline-flex;align-items:center;gap:6px;background:var(--surface);border:1px solid var(--border-soft);color:var(--text);border-radius:var(--r-md);padding:6px 12px;font:inherit;font-size:var(--fs-sm);cursor:pointer;fill:currentColor}
.toggle-icon{transition:transform .15s;transform:rotate(180deg);fill:currentColor}
.toggle-icon.rotated{transform:rotate(0deg)}
.empty-state{padding:var(--sp-6);text-align:center;color:var(--text-2);display:flex;flex-direction:column;gap:var(--sp-1)}
.empty-state b{color:var(--text)}
body:not([data-show-covered]) .accordion[data-covered="covered"],
body:not([data-show-partial]) .accordion[data-covered="partial"],
body:not([data-show-uncovered]) .accordion[data-covered="uncovered"],
body:not([data-show-deprecated]) .accordion[data-deprecated="true"],
.accordion[data-search-hide],details.group[data-empty]{display:none}
details.group{margin-bottom:var(--sp-3);border:1px solid var(--border-soft);border-radius:var(--r-lg);background:var(--surface);position:relative}
.group-head{display:flex;align-items:center;gap:var(--sp-3);padding:var(--sp-3) var(--sp-4);cursor:pointer;list-style:none}
.group-head::-webkit-details-marker{display:none}
.group-chev svg{fill:var(--text-2);transition:transform .15s;transform:rotate(90deg)}
details.group[open]>.group-head .group-chev svg{transform:rotate(180deg)}
.group-name{font-weight:600;min-width:0;max-width:60%;overflow-wrap:anywhere}
.group-count{display:flex;flex-wrap:wrap;gap:var(--sp-1) var(--sp-2);font-size:var(--fs-xs);color:var(--text-2);flex:1;min-width:0}
.group-count .b{padding:1px 6px;border-radius:var(--r-sm);white-space:nowrap}
.b.ok{background:var(--success-bg);color:var(--success)}
.b.wn{background:var(--warning-bg);color:var(--warning)}
.b.bd{background:var(--danger-bg);color:var(--danger)}
.b.zero{opacity:.35}
.group-bar{width:120px;height:6px;border-radius:3px;background:var(--surface-2);overflow:hidden}
.group-bar .fill{display:block;height:100%;width:calc(var(--pct,0)*1%);background:var(--magnitude)}
.group-pct{width:56px;text-align:right;color:var(--magnitude);font-variant-numeric:tabular-nums}
.anchor{position:absolute;right:-22px;top:12px;color:var(--text-2);text-decoration:none;opacity:0}
details.group:hover>.anchor{opacity:1}
.group-body{border-top:1px solid var(--border-soft)}
.accordion{border-bottom:1px solid var(--border-soft)}
.accordion:last-child{border-bottom:0}
.accordion{content-visibility:auto;contain-intrinsic-size:auto 48px}
.accordion>input{position:absolute;opacity:0;pointer-events:none}
.accordion-header{display:grid;grid-template-columns:18px 72px minmax(0,1fr) 80px 80px 150px 18px;align-items:center;gap:var(--sp-3);padding:var(--sp-2) var(--sp-4);cursor:pointer}
.accordion-header:hover{background:var(--surface-2)}
.accordion-header.deprecated .path{text-decoration:line-through;color:var(--text-2)}
.row-status svg{display:block;fill:currentColor}
.state-covered .row-status{color:var(--success)}
.state-partial .row-status{color:var(--warning)}
.state-uncovered .row-status{color:var(--danger)}
.method{font-family:var(--mono);font-size:var(--fs-xs);font-weight:700;padding:2px 6px;border-radius:var(--r-sm);text-align:center;background:var(--surface-2)}
.method.get{color:var(--m-get)}.method.post{color:var(--m-post)}.method.put{color:var(--m-put)}.method.patch{color:var(--m-patch)}.method.delete{color:var(--m-delete)}.method.options{color:var(--m-options)}.method.head{color:var(--m-head)}.method.trace{color:var(--m-trace)}.method.query{color:var(--m-query)}
.path{font-family:var(--mono);font-size:var(--fs-sm);overflow:hidden;overflow-wrap:anywhere;display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:3}
.path .var{color:var(--info)}
.stat-stack{display:flex;flex-direction:column;align-items:flex-end;line-height:1.1}
.stat-stack .n{font-weight:600}
.stat-stack .l{font-size:var(--fs-xs);color:var(--text-2)}
.stat-stack.dim{opacity:.4}
.coverage-cell{display:flex;align-items:center;gap:var(--sp-2)}
.progress-bar{flex:1;height:6px;border-radius:3px;background:var(--surface-2);overflow:hidden}
.progress-fill{height:100%;width:calc(var(--pct,0)*1%);background:var(--magnitude)}
.progress-text{width:44px;text-align:right;color:var(--magnitude);font-variant-numeric:tabular-nums}
.progress-text .unit{color:var(--text-2);font-size:var(--fs-xs)}
.accordion-arrow svg{fill:var(--text-2);transform:rotate(180deg);transition:transform .15s}
.accordion>input:checked+.accordion-header .accordion-arrow svg{transform:rotate(0deg)}
.accordion-content{display:none;background:var(--bg)}
.accordion>input:checked~.accordion-content{display:block}
.op-detail{padding:var(--sp-3) var(--sp-4) var(--sp-4)}
.op-errors{background:var(--danger-bg);border:1px solid var(--danger-bd);color:var(--danger);border-radius:var(--r-md);padding:var(--sp-2) var(--sp-3);font-family:var(--mono);font-size:var(--fs-sm);margin-bottom:var(--sp-3);overflow-wrap:anywhere}
.op-untraced{background:var(--warning-bg);border:1px solid var(--warning-bd);color:var(--warning);border-radius:var(--r-md);padding:var(--sp-2) var(--sp-3);font-family:var(--mono);font-size:var(--fs-sm);margin-bottom:var(--sp-3);overflow-wrap:anywhere}
.left-out-paths{background:var(--warning-bg);border:1px solid var(--warning-bd);color:var(--warning);border-radius:var(--r-md);padding:var(--sp-2) var(--sp-3);font-family:var(--mono);font-size:var(--fs-sm);margin-bottom:var(--sp-3);overflow-wrap:anywhere}
.op-section{display:flex;justify-content:space-between;margin:var(--sp-4) 0 var(--sp-2);font-weight:600;border-bottom:1px solid var(--border-soft);padding-bottom:var(--sp-1)}
.op-section-meta{font-weight:400;color:var(--text-2);font-size:var(--fs-sm)}
.op-section-meta.ok{color:var(--success)}.op-section-meta.bad{color:var(--danger)}
.op-subsection{margin:var(--sp-3) 0 var(--sp-1);color:var(--text-2);font-size:var(--fs-sm)}
.hint{color:var(--text-2);font-size:var(--fs-xs)}
.op-item{display:flex;justify-content:space-between;margin-top:var(--sp-2);font-family:var(--mono);font-size:var(--fs-sm);gap:var(--sp-2)}
.op-item-name{min-width:0;overflow-wrap:anywhere}.op-item-meta{flex:none}
.op-item-meta{color:var(--text-2)}.op-item-meta.ok{color:var(--success)}.op-item-meta.bad{color:var(--danger)}.op-item-meta.muted{opacity:.6}
.op-cols,.op-resp-row{display:grid;grid-template-columns:70px minmax(0,1fr) 60px 80px;gap:var(--sp-2);padding:2px 0;font-size:var(--fs-sm)}
.op-cols{color:var(--text-2);font-size:var(--fs-xs);text-transform:uppercase}
.op-resp-row .code{font-family:var(--mono);font-weight:600}
.op-resp-row.success .code{color:var(--success)}.op-resp-row.info .code{color:var(--info)}.op-resp-row.redirect .code{color:var(--info)}.op-resp-row.client .code{color:var(--warning)}.op-resp-row.server .code{color:var(--danger)}.op-resp-row.default .code{color:var(--text-2)}
.op-resp-row.never{opacity:.55}
.op-resp-row.undocumented .code::after{content:" *";color:var(--warning)}
.op-resp-row .desc{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.op-resp-row .hits,.op-resp-row .avg{text-align:right;font-variant-numeric:tabular-nums}
.op-resp-row .unit{color:var(--text-2);font-size:var(--fs-xs)}
.ch-h,.ch-a{text-align:right}
.op-examples-group-head{margin-top:var(--sp-2);color:var(--text-2);font-size:var(--fs-sm)}
.op-example{display:flex;gap:var(--sp-2);align-items:flex-start;font-size:var(--fs-sm);padding:2px 0}
.op-example .dot{width:7px;height:7px;border-radius:50%;background:var(--success);margin-top:6px;flex:none}
.op-example.unused .dot{background:var(--danger)}
.op-example .value{font-family:var(--mono);white-space:pre-wrap;overflow-wrap:anywhere;flex:1;min-width:0}
.op-example .source{color:var(--text-2);font-family:var(--mono);overflow-wrap:anywhere;max-width:40%}
.op-example .leaf{color:var(--text)}
.sv{margin:var(--sp-2) 0;border:1px solid var(--border-soft);border-radius:var(--r-md);overflow:auto;background:var(--surface)}
.sc{font-family:var(--mono);font-size:var(--fs-sm);min-width:max-content}
.sv-head,.sv-row{display:grid;grid-template-columns:40px 56px 56px 1fr;align-items:baseline}
.sv-head{color:var(--text-2);font-size:var(--fs-xs);border-bottom:1px solid var(--border-soft)}
.sv-head span,.sv-row span{padding:0 6px}
.ln,.h-ln{color:var(--text-2);text-align:right;user-select:none}
.cell{text-align:center;position:relative}
.cell.hit{color:var(--success);background:var(--success-bg)}
.cell.miss{color:var(--danger);background:var(--danger-bg)}
.cell.na{color:var(--text-2)}
.cell[data-tip]:hover::after{content:attr(data-tip);position:absolute;left:100%;top:-2px;z-index:5;white-space:nowrap;background:var(--surface-2);color:var(--text);border:1px solid var(--border);border-radius:var(--r-sm);padding:2px 6px;font-family:var(--font);font-size:var(--fs-xs)}
.cl{white-space:pre}
.sv-row.l-f{background:linear-gradient(90deg,var(--success-bd),transparent 40%)}
.sv-row.l-p{background:linear-gradient(90deg,var(--warning-bd),transparent 40%)}
.sv-row.l-n{background:linear-gradient(90deg,var(--danger-bd),transparent 40%)}
.ref-link{color:var(--info);text-decoration:underline dotted}
.ic-h{display:flex;align-items:center;gap:6px;color:var(--info);font-family:var(--mono);font-size:var(--fs-sm)}
.ic-i{fill:currentColor}
.ref-components-section{margin-top:var(--sp-2)}
.ref-components-toggle,.ref-component-header{display:flex;align-items:center;gap:var(--sp-2);cursor:pointer;list-style:none;font-size:var(--fs-sm);color:var(--text-2)}
.ref-components-toggle::-webkit-details-marker,.ref-component-header::-webkit-details-marker{display:none}
.ref-components-summary,.ref-component-stats{font-size:var(--fs-xs)}
.ref-components-list{padding-left:var(--sp-3)}
.ref-component-name{font-family:var(--mono);color:var(--text)}
details[open]>summary>.toggle-icon{transform:rotate(0deg)}
.report-footer{display:flex;flex-wrap:wrap;gap:var(--sp-2) var(--sp-4);justify-content:space-between;max-width:1400px;margin:var(--sp-6) auto;padding:0 var(--sp-6);color:var(--text-2);font-size:var(--fs-sm)}
.report-footer a{color:var(--text-2);text-decoration:none}
.report-footer-brand{display:inline-flex;align-items:center;gap:6px}
.zr-footer-mark{width:16px;height:16px}
.report-footer-version{margin-left:4px;opacity:.7}
@media (max-width:480px){.container{padding:0 var(--sp-2)}}
@media (max-width:720px){.charts{grid-template-columns:repeat(2,1fr)}.mc-arc{display:none}.group-bar,.anchor{display:none}.accordion-header{grid-template-columns:18px 64px minmax(0,1fr) 110px 18px}.accordion-header .stat-stack{display:none}}
@media (min-width:1200px){.charts{gap:var(--sp-4)}}
@media (min-width:1600px){body{font-size:15px}}
)css";

// Symbols are never drawn by themselves; markup shows them with a use element pointing at the id.
// Renaming an id therefore breaks every reference to it, including icon-ref and icon-arrow, which
// the script writes. Strokes and fills mostly follow currentColor, so CSS colours them. The
// exceptions are the checked-checkbox tick, fixed at #1a1a1a (the same value as --bg), and
// zr-mark, which hard-codes the success, warning and danger colours. The adjacent literals join at
// compile time into one string_view.
const std::string_view kHtmlSprite =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" style="display:none"><defs>)svg"
    R"svg(<symbol id="icon-arrow" viewBox="0 0 12 12"><path d="M2 8l4-4 4 4" fill="none" stroke="currentColor" stroke-width="1.6"/></symbol>)svg"
    R"svg(<symbol id="icon-ref" viewBox="0 0 24 24"><path d="M10 14a5 5 0 0 0 7 0l3-3a5 5 0 0 0-7-7l-1 1M14 10a5 5 0 0 0-7 0l-3 3a5 5 0 0 0 7 7l1-1" fill="none" stroke="currentColor" stroke-width="2"/></symbol>)svg"
    R"svg(<symbol id="icon-tooltip" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="none" stroke="currentColor" stroke-width="2"/><path d="M12 11v6M12 7v1" stroke="currentColor" stroke-width="2"/></symbol>)svg"
    R"svg(<symbol id="icon-close" viewBox="0 0 24 24"><path d="M6 6l12 12M18 6L6 18" stroke="currentColor" stroke-width="2.5"/></symbol>)svg"
    R"svg(<symbol id="icon-checkbox-unchecked" viewBox="0 0 18 18"><rect x="1.5" y="1.5" width="15" height="15" rx="3" fill="none" stroke="currentColor" stroke-width="1.5"/></symbol>)svg"
    R"svg(<symbol id="icon-checkbox-checked" viewBox="0 0 18 18"><rect x="1.5" y="1.5" width="15" height="15" rx="3" fill="currentColor"/><path d="M5 9l3 3 5-6" fill="none" stroke="#1a1a1a" stroke-width="2"/></symbol>)svg"
    R"svg(<symbol id="icon-check" viewBox="0 0 16 16"><path d="M3 8.5l3.2 3.2L13 5" fill="none" stroke="currentColor" stroke-width="2.2"/></symbol>)svg"
    R"svg(<symbol id="icon-half" viewBox="0 0 16 16"><circle cx="8" cy="8" r="6" fill="none" stroke="currentColor" stroke-width="2"/><path d="M8 2a6 6 0 0 1 0 12z"/></symbol>)svg"
    R"svg(<symbol id="icon-x" viewBox="0 0 16 16"><path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" stroke-width="2.2"/></symbol>)svg"
    R"svg(<symbol id="icon-copy" viewBox="0 0 16 16"><rect x="5" y="5" width="9" height="9" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M3 11V3h8" fill="none" stroke="currentColor" stroke-width="1.5"/></symbol>)svg"
    R"svg(<symbol id="icon-search" viewBox="0 0 16 16"><circle cx="7" cy="7" r="5" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M11 11l3.5 3.5" stroke="currentColor" stroke-width="1.8"/></symbol>)svg"
    R"svg(<symbol id="zr-mark" viewBox="0 0 24 24"><rect x="2" y="4.5" width="20" height="3" rx="1.5" fill="#51cd78"/><rect x="2" y="10.5" width="14" height="3" rx="1.5" fill="#f5b74c"/><rect x="2" y="16.5" width="9" height="3" rx="1.5" fill="#f76f61"/></symbol>)svg"
    R"svg(</defs></svg>)svg";

// Schema rows arrive compacted in the schema-views JSON and are expanded on first open. In a line
// table, each line is text followed by a code. The code shifted right by 4 is the indent. The low
// four bits are 0 for empty and 1 for not applicable. Otherwise, with c as those bits,
// valid=(c-2)/3 and invalid=(c-2)%3, where 0 is n/a, 1 is missed and 2 is hit, a hit being
// followed by its count. Example: 56 gives indent 3 and c=8, so valid is a hit with one count,
// invalid is n/a, and the row class is l-f. Component lists store steps, so [3,1,4] names
// components 3, 4 and 8.
const std::string_view kHtmlScript = R"js(
document.addEventListener('DOMContentLoaded', function () {
  var body = document.body;
  var chips = Array.prototype.slice.call(document.querySelectorAll('.filter-chip'));
  var accordions = Array.prototype.slice.call(document.querySelectorAll('.accordion'));
  var groups = Array.prototype.slice.call(document.querySelectorAll('details.group'));
  var DEFAULT = ['covered', 'partial', 'uncovered'];

  var params = new URLSearchParams(location.search);
  if (params.has('filter')) {
    var wanted = params.get('filter').split(',').filter(function (s) { return s !== ''; });
    chips.forEach(function (chip) {
      var on = wanted.indexOf(chip.dataset.filter) !== -1;
      chip.classList.toggle('on', on);
      chip.setAttribute('aria-pressed', on ? 'true' : 'false');
    });
  }

  if (location.hash.indexOf('#group-') === 0) {
    // Group keys may hold '%' (a path segment's "50%off"): try the fragment as it stands,
    // then decoded; a fragment that decodes to nothing is ignored.
    var id = location.hash.slice(1);
    var target = document.getElementById(id);
    if (!target) {
      try { target = document.getElementById(decodeURIComponent(id)); } catch (e) { target = null; }
    }
    if (target && target.tagName === 'DETAILS') target.open = true;
  }

  var views = null;
  function viewData() {
    if (!views) {
      var data = document.getElementById('schema-views');
      views = data ? JSON.parse(data.textContent) : { t: [], c: [], l: [], v: [] };
    }
    return views;
  }
  function escapeText(text) {
    return text.replace(/[&<>\u00a0]/g, function (c) {
      return c === '&' ? '&amp;' : c === '<' ? '&lt;' : c === '>' ? '&gt;' : '&nbsp;';
    });
  }
  function escapeAttr(text) {
    return text.replace(/[&<>"]/g, function (c) {
      return c === '&' ? '&amp;' : c === '<' ? '&lt;' : c === '>' ? '&gt;' : '&quot;';
    });
  }
  function lineCode(text, id) {
    var key = text.indexOf('"$ref":');
    if (key !== -1) {
      var open = text.indexOf('"', key + 7);
      var close = open === -1 ? -1 : text.indexOf('"', open + 1);
      if (close !== -1) {
        var value = text.slice(open + 1, close);
        var target = value.slice(value.lastIndexOf('/') + 1);
        if (value.indexOf('#/') === 0 && target !== '') {
          return escapeText(text.slice(0, open + 1)) + '<a class="ref-link" href="#acc' + id + '-ref-' +
            escapeAttr(target) + '">' + escapeText(value) + '</a>' + escapeText(text.slice(close));
        }
      }
    }
    return escapeText(text);
  }
  function cell(column, state, count) {
    if (state === 0) return '<span class="cell ' + column + ' na">n/a</span>';
    if (state === 1) return '<span class="cell ' + column + ' miss">0</span>';
    return '<span class="cell ' + column + ' hit">' + count + '</span>';
  }
  function lineTable(number, header, id) {
    var lines = viewData().t[number];
    var out = '\n    <div class="sv"><div class="sc">';
    if (header) {
      out += '\n      <div class="sv-head"><span class="h-ln">#</span><span class="h-v">valid</span>' +
        '<span class="h-i">invalid</span><span class="h-code">schema</span></div>';
    }
    var row = 0;
    for (var k = 0; k < lines.length;) {
      var text = lines[k++];
      var code = lines[k++];
      text = ' '.repeat(code >> 4) + text;
      code &= 15;
      row++;
      if (code === 0) {
        out += '<div class="sv-row"><span class="ln">' + row + '</span><span class="cell v empty"></span>' +
          '<span class="cell i empty"></span>';
      } else if (code === 1) {
        out += '<div class="sv-row l-na"><span class="ln">' + row + '</span>' + cell('v', 0) + cell('i', 0);
      } else {
        var valid = Math.floor((code - 2) / 3);
        var invalid = (code - 2) % 3;
        var validCount = valid === 2 ? lines[k++] : 0;
        var invalidCount = invalid === 2 ? lines[k++] : 0;
        var kind = valid === 0 && invalid === 0 ? 'l-na'
          : valid !== 1 && invalid !== 1 ? 'l-f'
          : valid !== 2 && invalid !== 2 ? 'l-n' : 'l-p';
        out += '<div class="sv-row ' + kind + '"><span class="ln">' + row + '</span>' +
          cell('v', valid, validCount) + cell('i', invalid, invalidCount);
      }
      out += '<span class="cl">' + lineCode(text, id) + '</span></div>';
    }
    return out + '</div></div>';
  }
  function componentNumbers(list) {
    var numbers = viewData().l[list];
    var at = 0;
    return numbers.map(function (step) { at += step; return at; });
  }
  function referencedHead(name) {
    return '<div class="ic-h"><svg class="ic-i" width="14" height="14"><use href="#icon-ref"/></svg>' +
      '<span class="ic-n">' + escapeText(name) + '</span></div>';
  }
  // The list of a components block is written when the block is first opened.
  function componentsBlock(list, id) {
    var numbers = componentNumbers(list);
    if (numbers.length === 0) return '';
    var data = viewData();
    var complete = numbers.filter(function (n) {
      var c = data.c[n];
      return c[2] > 0 && c[1] === c[2];
    }).length;
    return '<details class="ref-components-section"><summary class="ref-components-toggle"><span>' +
      'Referenced Components (' + numbers.length + ')</span><span class="ref-components-summary">' +
      complete + ' covered</span><svg class="toggle-icon" width="12" height="12"><use ' +
      'href="#icon-arrow"/></svg></summary><div class="ref-components-list" data-list="' + list +
      '" data-id="' + id + '"></div></details>';
  }
  function fillComponents(box) {
    if (!box.hasAttribute('data-list')) return;
    var data = viewData();
    var id = box.getAttribute('data-id');
    var out = '';
    componentNumbers(+box.getAttribute('data-list')).forEach(function (n) {
      var c = data.c[n];
      out += '<details class="ref-component" id="acc' + id + '-ref-' + escapeAttr(c[0]) + '">' +
        '<summary class="ref-component-header"><span class="ref-component-name">' + escapeText(c[0]) +
        '</span><span class="ref-component-stats">' + c[1] + ' of ' + c[2] + ' keywords</span><svg ' +
        'class="toggle-icon" width="10" height="10"><use href="#icon-arrow"/></svg></summary>' +
        '<div class="ref-component-content">' + lineTable(c[3], false, id) + '</div></details>';
    });
    box.removeAttribute('data-list');
    box.removeAttribute('data-id');
    box.innerHTML = out;
  }
  function viewMarkup(id) {
    var v = viewData().v[id];
    var header = v[1] === 1;
    switch (v[0]) {
      case 0: return lineTable(v[2], header, id);
      case 1: return '<div class="ic">' + referencedHead(v[2]) + lineTable(v[3], header, id) + '</div>';
      case 2:
        return '<div class="multi-ref-schema"><div class="ic">' + referencedHead(v[2]) +
          lineTable(v[3], header, id) + '</div>' + componentsBlock(v[4], id) + '</div>';
      default:
        return '<div class="with-components-schema">' + lineTable(v[2], header, id) +
          componentsBlock(v[3], id) + '</div>';
    }
  }
  // An operation's schema views are written when it is first opened.
  function renderViews(acc) {
    Array.prototype.forEach.call(acc.querySelectorAll('.sv-lazy'), function (slot) {
      slot.outerHTML = viewMarkup(+slot.getAttribute('data-view'));
    });
  }
  document.addEventListener('change', function (event) {
    var box = event.target;
    if (box.checked && box.parentElement && box.parentElement.classList.contains('accordion')) {
      renderViews(box.parentElement);
    }
  });
  document.addEventListener('toggle', function (event) {
    var section = event.target;
    if (section.open && section.classList && section.classList.contains('ref-components-section')) {
      fillComponents(section.querySelector(':scope > .ref-components-list'));
    }
  }, true);

  document.addEventListener('click', function (event) {
    var link = event.target.closest && event.target.closest('.ref-link');
    if (!link) return;
    var href = link.getAttribute('href') || '';
    if (href.charAt(0) !== '#') return;
    var acc = link.closest('.accordion');
    if (acc) Array.prototype.forEach.call(acc.querySelectorAll('.ref-components-list[data-list]'), fillComponents);
    var node = document.getElementById(href.slice(1));
    while (node && node !== body) {
      if (node.tagName === 'DETAILS') node.open = true;
      if (node.classList && node.classList.contains('accordion')) {
        var box = node.querySelector(':scope > input[type=checkbox]');
        renderViews(node);
        if (box) box.checked = true;
      }
      node = node.parentElement;
    }
  });

  document.addEventListener('mouseover', function (event) {
    var cell = event.target.closest && event.target.closest('.sv-row .cell');
    if (!cell || cell.classList.contains('empty') || cell.hasAttribute('data-tip')) return;
    var tip = cell.classList.contains('v') ? 'Valid' : 'Invalid';
    if (cell.classList.contains('hit')) {
      var n = parseInt(cell.textContent, 10);
      tip += ' hit - ' + n + ' ' + (n === 1 ? 'time' : 'times');
    } else if (cell.classList.contains('miss')) {
      tip += ' never tested';
    } else if (cell.classList.contains('na')) {
      tip += ' not applicable for this keyword';
    }
    cell.setAttribute('data-tip', tip);
  });

  function ago(n, unit) {
    return n === 1 ? '1 ' + unit + ' ago' : n + ' ' + unit + 's ago';
  }
  Array.prototype.forEach.call(document.querySelectorAll('.time[data-iso]'), function (el) {
    var seconds = (Date.now() - Date.parse(el.getAttribute('data-iso'))) / 1000;
    var text;
    if (seconds < 45) text = 'just now';
    else if (seconds < 3600) text = ago(Math.round(seconds / 60), 'minute');
    else if (seconds < 86400) text = ago(Math.round(seconds / 3600), 'hour');
    else if (seconds < 86400 * 30) text = ago(Math.round(seconds / 86400), 'day');
    else if (seconds < 86400 * 365) text = ago(Math.round(seconds / (86400 * 30)), 'month');
    else text = ago(Math.round(seconds / (86400 * 365)), 'year');
    var rel = el.querySelector('.rel');
    if (rel) rel.textContent = text;
  });

  function onChips() {
    return chips.filter(function (chip) { return chip.classList.contains('on'); })
      .map(function (chip) { return chip.dataset.filter; });
  }
  function applyBody() {
    chips.forEach(function (chip) {
      var name = 'data-show-' + chip.dataset.filter;
      if (chip.classList.contains('on')) body.setAttribute(name, '');
      else body.removeAttribute(name);
    });
  }
  function updateAddress() {
    var on = onChips();
    var url = new URL(location.href);
    var isDefault = on.length === DEFAULT.length &&
      DEFAULT.every(function (name) { return on.indexOf(name) !== -1; });
    if (isDefault) url.searchParams.delete('filter');
    else url.searchParams.set('filter', on.join(','));
    try { history.replaceState(null, '', url.toString()); } catch (e) { }
  }
  function visible(acc) {
    if (acc.hasAttribute('data-search-hide')) return false;
    if (!body.hasAttribute('data-show-' + acc.getAttribute('data-covered'))) return false;
    if (acc.getAttribute('data-deprecated') === 'true' && !body.hasAttribute('data-show-deprecated')) return false;
    return true;
  }
  var emptyState = document.getElementById('empty-state');
  // The state chips count the rows that turning them on shows: search and the deprecated
  // filter apply, the state filters do not.
  function updateCounts() {
    chips.forEach(function (chip) {
      var ct = chip.querySelector('.ct');
      if (!ct || chip.dataset.filter === 'deprecated') return;
      ct.textContent = accordions.filter(function (acc) {
        return acc.getAttribute('data-covered') === chip.dataset.filter && !acc.hasAttribute('data-search-hide') &&
          (acc.getAttribute('data-deprecated') !== 'true' || body.hasAttribute('data-show-deprecated'));
      }).length;
    });
  }
  function updateVisibility() {
    updateCounts();
    groups.forEach(function (group) {
      var any = Array.prototype.some.call(group.querySelectorAll('.accordion'), visible);
      if (any) group.removeAttribute('data-empty'); else group.setAttribute('data-empty', '');
    });
    if (!emptyState) return;
    if (accordions.length > 0 && !accordions.some(visible)) {
      var none = onChips().length === 0;
      document.getElementById('empty-state-title').textContent = none ? 'Nothing to show' : 'No operations match';
      document.getElementById('empty-state-msg').textContent = none
        ? 'Turn on at least one filter to see operations.'
        : 'Try clearing the search or enabling more filters.';
      emptyState.style.display = '';
    } else {
      emptyState.style.display = 'none';
    }
  }
  chips.forEach(function (chip) {
    chip.addEventListener('click', function () {
      var on = !chip.classList.contains('on');
      chip.classList.toggle('on', on);
      chip.setAttribute('aria-pressed', on ? 'true' : 'false');
      applyBody();
      updateAddress();
      updateVisibility();
    });
  });

  var input = document.getElementById('search-input');
  var bar = input ? input.closest('.search-bar') : null;
  var timer = null;
  function applySearch() {
    var query = input ? input.value.trim().toLowerCase() : '';
    accordions.forEach(function (acc) {
      var op = acc.querySelector('.operation[data-search]');
      var text = op ? op.getAttribute('data-search').toLowerCase() : '';
      if (query !== '' && text.indexOf(query) === -1) acc.setAttribute('data-search-hide', '');
      else acc.removeAttribute('data-search-hide');
    });
    if (bar) bar.classList.toggle('has-value', query !== '');
    updateVisibility();
  }
  if (input) {
    input.addEventListener('input', function () {
      clearTimeout(timer);
      timer = setTimeout(applySearch, 150);
    });
    var clear = bar.querySelector('.clear-btn');
    if (clear) clear.addEventListener('click', function () {
      input.value = '';
      applySearch();
      input.focus();
    });
  }

  var toggle = document.getElementById('toggle-all');
  var expanded = false;
  if (toggle) toggle.addEventListener('click', function () {
    expanded = !expanded;
    accordions.forEach(function (acc) {
      var box = acc.querySelector(':scope > input[type=checkbox]');
      if (expanded) renderViews(acc);
      if (box) box.checked = expanded;
    });
    document.getElementById('toggle-text').textContent = expanded ? 'Collapse all' : 'Expand all';
    document.getElementById('toggle-icon').classList.toggle('rotated', expanded);
  });

  applyBody();
  applySearch();
});
)js";

}  // namespace palomint::openapi

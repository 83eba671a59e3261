-- Demo company: four months of sales invoices, ending with the previous calendar month.
--
-- Expects: tests/fixtures/company_sales.sql and 10-articole.sql of this folder loaded into the
-- demo company's database, and no invoices yet. Plain SQL, deterministic for a given run date
-- (fixed seed; the dates follow current_date so that the reports' default period, the previous
-- month, always has data).
--
-- Writes about 1,000 invoices (FACT to companies, BF receipts to walk-in customers) from Monday
-- to Saturday, 1 to 12 article lines each, transport on some, and discount lines on account 667:
-- a percentage of the discountable value on most invoices that have one, a fixed amount on a few
-- that have none (a discount with nothing to spread over), sometimes a second loyalty discount.
-- Two articles are sold and returned within the previous month, so their quantities sum to 0:
-- "Cafea Jacobs Monarch 500g" (discountable) and "Vin Purcari Feteasca Neagra 0.75L".

select setseed(0.2311);

create temporary table demo_perioada on commit preserve rows as
select (date_trunc('month', current_date) - interval '4 months')::date as prima_zi,
       (date_trunc('month', current_date) - interval '1 month')::date as luna_trecuta,
       (date_trunc('month', current_date) - interval '1 day')::date   as ultima_zi;

create temporary table demo_client (
    nr       serial,
    partener varchar(100),
    cif      varchar(13)
) on commit preserve rows;

insert into demo_client (partener, cif) values
('Alimentara Dacia SRL',             'RO18452217'),
('Magazinul Central Brasov SRL',     'RO20113985'),
('Mini Market La Doi Pasi SRL',      'RO31177402'),
('Bacania din Deal SRL',             'RO27745510'),
('Complex Comercial Mures SA',       'RO1234569'),
('Cofetaria Dulce Ardeal SRL',       'RO35521873'),
('Restaurant Hanul Vechi SRL',       'RO16698240'),
('Pensiunea Casa Bradului SRL',      'RO29933161'),
('Hotel Parc Sinaia SA',             'RO4561237'),
('Distributie Nord Est SRL',         'RO24410778'),
('Agrocom Barlad SRL',               'RO14452391'),
('Non Stop Gara SNC',                'RO10983352'),
('Cantina Liceului Teoretic Iasi',   '4541882'),
('Primaria Comunei Valea Lunga',     '4279965'),
('Catering Gustos SRL',              'RO38891204'),
('Benzinaria Vest SRL',              'RO22650319'),
('Farmacia Salvia SRL',              'RO17731026'),
('Cabinet Medical Dr. Popescu',      '30214876'),
('Constructii Moldova SA',           'RO2210736'),
('Scoala Gimnaziala Nr. 3',          '4490127'),
('Magazin Universal Tecuci SRL',     'RO19923418'),
('Pizzeria Bella Napoli SRL',        'RO33309125');

-- Goods that may be sold, numbered so that each kind of draw takes a leading range: active
-- discountable articles (promoted, so they sell more) first, then the other active ones, then
-- those discontinued since, which only older invoices may still sell. The two articles whose
-- sales are cancelled are left out of the draw.
create temporary table demo_marfa on commit preserve rows as
select row_number() over (order by a.discontinued, ad.articol_discountabil is null, a.id_articol) as nr,
       a.articol, a.pret_vanzare, a.um, a.discontinued, ad.articol_discountabil is not null as discountabil
from articol a
left join articol_discountabil ad on ad.articol_discountabil = a.articol
where a.da_nu_stocabil
  and a.pret_vanzare is not null
  and a.articol not in ('Cafea Jacobs Monarch 500g', 'Vin Purcari Feteasca Neagra 0.75L');

create temporary table demo_pool on commit preserve rows as
select count(*) filter (where not discontinued and discountabil) as n_promo,
       count(*) filter (where not discontinued) as n_active,
       count(*) as n_all
from demo_marfa;

-- Invoices per day: 4 to 12, fewer on Saturdays.
create temporary table demo_zi on commit preserve rows as
select z::date as zi,
       case when extract(isodow from z) = 6 then 2 + floor(random() * 4)
            else 4 + floor(random() * 9) end::integer as nr_facturi
from demo_perioada p, generate_series(p.prima_zi, p.ultima_zi, interval '1 day') z
where extract(isodow from z) <> 7;

create temporary table demo_factura on commit preserve rows as
select d.zi as data_doc,
       k.k,
       case when r.r_tip < 0.3 then 'BF' else 'FACT' end as tip_doc,
       1 + floor(r.r_linii * r.r_linii * 12)::integer as nr_linii,
       1 + floor(r.r_client * (select count(*) from demo_client))::integer as nr_client,
       r.r_transport < 0.15 as are_transport,
       null::text as rol
from demo_zi d
cross join lateral generate_series(1, d.nr_facturi) k
cross join lateral (
    -- d.zi in the select keeps the draw per invoice
    select random() + 0 * extract(day from d.zi) + 0 * k.k as r_tip,
           random() as r_linii, random() as r_client, random() as r_transport
) r;

-- The sale and the return of the two cancelled articles, in the previous month.
insert into demo_factura (data_doc, k, tip_doc, nr_linii, nr_client, are_transport, rol)
select p.luna_trecuta + v.zi, 100 + v.zi, 'FACT', 0, v.client, false, v.rol
from demo_perioada p,
     (values (4, 2, 'vanzare'), (18, 2, 'retur'), (7, 9, 'vanzare'), (21, 9, 'retur')) v(zi, client, rol);

-- Numbers: invoices run on in one series over the months, receipts start again every day.
create temporary table demo_doc on commit preserve rows as
select f.*,
       case when f.tip_doc = 'FACT'
            then 'QEL' || lpad((1200 + row_number() over (partition by f.tip_doc order by f.data_doc, f.k))::text, 6, '0')
            else lpad((row_number() over (partition by f.tip_doc, f.data_doc order by f.k))::text, 4, '0')
       end as nr_doc
from demo_factura f;

insert into factura (data_doc, tip_doc, nr_doc, cif_partener, partener)
select d.data_doc,
       d.tip_doc,
       d.nr_doc,
       case when d.tip_doc = 'FACT' then c.cif end,
       case when d.tip_doc = 'FACT' then c.partener end
from demo_doc d
join demo_client c on c.nr = d.nr_client
order by d.data_doc, d.tip_doc, d.nr_doc;

create temporary table demo_doc_id on commit preserve rows as
select d.*, fa.id_factura
from demo_doc d
join factura fa using (data_doc, tip_doc, nr_doc);

-- Article lines: companies buy by the case, walk-in customers a few pieces; loose goods by weight.
insert into factura_poz (id_factura, scv, articol, cant, pret, val_poz, conts_venit, cota_tva)
select x.id_factura, x.scv, m.articol, q.cant, m.pret_vanzare, round(q.cant * m.pret_vanzare, 2), '707', a.cota_tva
from (
    select d.id_factura, d.data_doc, d.tip_doc, s.scv,
           random() + 0 * s.scv as r_articol, random() as r_cant, random() as r_promo
    from demo_doc_id d
    cross join lateral generate_series(1, d.nr_linii) s(scv)
) x
cross join demo_perioada p
cross join demo_pool n
join demo_marfa m
  on m.nr = 1 + floor(x.r_articol * case when x.r_promo < 0.25 then n.n_promo
                                           when x.data_doc >= p.luna_trecuta then n.n_active
                                           else n.n_all end)
join articol a on a.articol = m.articol
cross join lateral (
    select case when m.um = 'kg' then round((0.25 + x.r_cant * (case when x.tip_doc = 'FACT' then 20 else 3 end))::numeric, 3)
                when x.tip_doc = 'FACT' then 1 + floor(x.r_cant * x.r_cant * 48)
                else 1 + floor(x.r_cant * x.r_cant * 4)
           end::numeric as cant
) q;

-- The cancelled sales: the same quantity out and back.
insert into factura_poz (id_factura, scv, articol, cant, pret, val_poz, conts_venit, cota_tva)
select d.id_factura, 1, a.articol, v.cant, a.pret_vanzare, round(v.cant * a.pret_vanzare, 2), '707', a.cota_tva
from demo_doc_id d
join (values (4, 'Cafea Jacobs Monarch 500g', 6), (18, 'Cafea Jacobs Monarch 500g', -6),
             (7, 'Vin Purcari Feteasca Neagra 0.75L', 12), (21, 'Vin Purcari Feteasca Neagra 0.75L', -12))
     v(zi, articol, cant) on d.data_doc = (select luna_trecuta from demo_perioada) + v.zi
join articol a on a.articol = v.articol
where d.rol is not null;

-- Transport after the goods, on the services account.
insert into factura_poz (id_factura, scv, articol, cant, pret, val_poz, conts_venit, cota_tva)
select d.id_factura, d.nr_linii + 1, a.articol, t.km, a.pret_vanzare, round(t.km * a.pret_vanzare, 2), '704', a.cota_tva
from demo_doc_id d
join articol a on a.articol = 'Transport marfa'
cross join lateral (select (10 + floor(random() * 110) + 0 * d.id_factura)::numeric as km) t
where d.are_transport and d.tip_doc = 'FACT';

-- Discounts, booked after every other line of the invoice.
create temporary table demo_discount on commit preserve rows as
select d.id_factura,
       d.tip_doc,
       coalesce(sum(p.val_poz) filter (where ad.articol_discountabil is not null), 0) as val_discountabil,
       max(p.scv) as ultima_scv,
       random() + 0 * d.id_factura as r_are, random() as r_proc, random() as r_fidelitate
from demo_doc_id d
join factura_poz p on p.id_factura = d.id_factura
left join articol_discountabil ad on ad.articol_discountabil = p.articol
group by d.id_factura, d.tip_doc;

insert into factura_poz (id_factura, scv, articol, cant, pret, val_poz, conts_venit, cota_tva)
select x.id_factura, x.ultima_scv + 1, 'Discount comercial', 1, -x.valoare, -x.valoare, '667', 19
from (
    select g.id_factura, g.ultima_scv,
           case when g.val_discountabil > 0
                then round(g.val_discountabil * (array[2, 3, 5, 5, 7, 10, 10, 15])[1 + floor(g.r_proc * 8)::integer] / 100, 2)
                else round((5 + g.r_proc * 20)::numeric, 2)
           end as valoare
    from demo_discount g
    where (g.val_discountabil > 0 and g.r_are < case when g.tip_doc = 'FACT' then 0.6 else 0.15 end)
       or (g.val_discountabil <= 0 and g.tip_doc = 'FACT' and g.r_are < 0.08)
) x
where x.valoare > 0;

insert into factura_poz (id_factura, scv, articol, cant, pret, val_poz, conts_venit, cota_tva)
select g.id_factura, g.ultima_scv + 2, 'Discount fidelitate', 1, -v.valoare, -v.valoare, '667', 19
from demo_discount g
-- a few lei, never more than 5 % of what it applies to
cross join lateral (select least(round((1 + g.r_fidelitate * 60)::numeric, 2),
                                 round(g.val_discountabil * 0.05, 2)) as valoare) v
where g.tip_doc = 'FACT'
  and v.valoare > 0
  and g.r_are < 0.6
  and g.r_fidelitate < 0.25;

select setval(pg_get_serial_sequence('factura', 'id_factura'), greatest((select max(id_factura) from factura), 1));

analyze factura;
analyze factura_poz;
